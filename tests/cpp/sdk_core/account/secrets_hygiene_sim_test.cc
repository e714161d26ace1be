// Credentials never reach diagnostics: with every level captured, a retried
// secret write, a machine secret write and a key creation leave no trace of
// the secret's value or name or of the minted key, while the retry warning
// still says what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/account/keys.h"
#include "sdk_core/account/secrets.h"
#include "sdk_core/client.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core {
namespace {

using test::control;
using test::field_of;
using test::sim;

constexpr const char* kRetryWarning = "unary RPC transport error; retrying with same idempotency-key";

// Runs one core operation and waits for its outcome.
template <class T, class Start>
Result<T, SdkError> wait_for(Start start) {
  std::promise<Result<T, SdkError>> promise;
  auto future = promise.get_future();
  start(Completion<T>([&promise](Result<T, SdkError> outcome) { promise.set_value(std::move(outcome)); }, nullptr));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not finish";
    std::abort();
  }
  return future.get();
}

// Every text the sink captured: messages, targets, span names and field
// names and values.
std::vector<std::string> captured_texts(const tracing::CapturingSink& sink) {
  std::vector<std::string> out;
  auto add_fields = [&](const std::vector<tracing::Field>& fields) {
    for (const auto& f : fields) {
      out.push_back(f.name);
      out.push_back(f.value);
    }
  };
  for (const auto& e : sink.events()) {
    out.push_back(e.message);
    out.push_back(e.target);
    add_fields(e.fields);
  }
  for (const auto& s : sink.spans()) {
    out.push_back(s.name);
    add_fields(s.fields);
  }
  return out;
}

class Hygiene : public test::ClientSimTest {
 protected:
  void expect_absent(const std::string& needle) {
    for (const auto& text : captured_texts(*sink)) {
      EXPECT_EQ(text.find(needle), std::string::npos) << "captured text holds " << needle << ": " << text;
    }
  }
};

TEST_F(Hygiene, NoSecretNameValueOrMintedKeyIsCaptured) {
  const std::string name = "HYGIENE_NAME_7f3a";
  const std::string value = "hygiene-value-91c2";
  control().fault("secret.set", R"({"kind": "end_before_reply"})", 1);
  auto write = wait_for<rpc::ops::secret::set::Success>(
      [&](auto done) { secrets::set(client(), name, value, std::move(done)); });
  ASSERT_TRUE(write) << write.error().chain();
  EXPECT_EQ(write->secret.name, name);
  EXPECT_EQ(control().log().size(), 2u);

  std::vector<tracing::Event> retries;
  for (const auto& e : sink->events()) {
    if (e.message == kRetryWarning) retries.push_back(e);
  }
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].level, tracing::Level::warn);
  EXPECT_EQ(field_of(retries[0].fields, "attempt"), "1");
  EXPECT_EQ(field_of(retries[0].fields, "method"), "secret.set");
  for (const char* f : {"idempotency_key", "error", "backoff"}) EXPECT_TRUE(field_of(retries[0].fields, f)) << f;

  const std::string machine_value = "machine-value-5d80";
  auto on_machine = wait_for<std::monostate>([&](auto done) {
    secrets::set_on_machine(client(), uuid::new_v7(), "MACHINE_KEY_2b6e", machine_value, std::move(done));
  });
  ASSERT_FALSE(on_machine);  // no such machine: the refusal is fine, its text is checked below

  auto minted = wait_for<keys::CreatedKey>(
      [&](auto done) { keys::create(client(), "hygiene-key", {}, std::nullopt, std::nullopt, std::move(done)); });
  ASSERT_TRUE(minted) << minted.error().chain();
  ASSERT_FALSE(minted->secret.empty());

  // The spans of the operations are there, without fields that could hold
  // a secret.
  bool saw_set_span = false;
  for (const auto& s : sink->spans()) {
    if (s.target != "ze_sdk_core::secrets") continue;
    if (s.name == "set" && s.fields.empty()) saw_set_span = true;
    for (const auto& f : s.fields) EXPECT_EQ(f.name, "vm_id");
  }
  EXPECT_TRUE(saw_set_span);

  for (const std::string& needle : {name, value, machine_value, std::string("MACHINE_KEY_2b6e"), minted->secret}) {
    expect_absent(needle);
  }
  EXPECT_EQ(on_machine.error().chain().find(machine_value), std::string::npos);
}

// A password in the base URL never reaches an event or an error text: the
// endpoint shows with "***" in its place.
TEST_F(Hygiene, ABaseUrlPasswordIsMasked) {
  const std::string authority = sim().host + ":" + std::to_string(sim().port);
  auto base = url::parse("https://user:hunter2@" + authority + "/");
  ASSERT_TRUE(base);
  auto with_password =
      std::make_shared<ClientInner>(config::ClientSettings{*base, "sim-token", sim().ca_file}, TransportEnvironment{});
  control().fault("secret.set", R"({"kind": "reject", "detail": "refused"})");
  auto write = wait_for<rpc::ops::secret::set::Success>(
      [&](auto done) { secrets::set(with_password, "NAME", "value", std::move(done)); });
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().chain().find("hunter2"), std::string::npos) << write.error().chain();
  std::size_t open_failures = 0;
  for (const auto& e : sink->events()) {
    if (e.message != "rpc stream open failed") continue;
    ++open_failures;
    EXPECT_EQ(field_of(e.fields, "url"), "https://user:***@" + authority + "/rpc");
  }
  EXPECT_EQ(open_failures, 1u);
  expect_absent("hunter2");
}

}  // namespace
}  // namespace ze::core
