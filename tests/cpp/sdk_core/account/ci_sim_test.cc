// The CI token exchange against the simulator, with every diagnostic level
// captured: neither the OIDC token nor the installation token may appear
// in any span or event, also when an attempt fails and is retried.
#include "sdk_core/account/ci.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "rpc_transport/rpc_sim.h"
#include "runtime/runtime.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core {
namespace {

using test::control;
using test::sim;

// The simulator's seeded exchange (sim/model.py).
constexpr const char* kOidcToken = "oidc-acme-web";
constexpr const char* kRunnerToken = "ghs_sim_acme_web_0123456789";

bool mentions_a_token(std::string_view text) {
  return text.find(kOidcToken) != std::string_view::npos || text.find(kRunnerToken) != std::string_view::npos;
}

class CiExchange : public test::ClientSimTest {};

TEST_F(CiExchange, NeitherTokenReachesAnySpanOrEvent) {
  control().fault("ci.github_token", R"({"kind": "end_before_reply"})", 1);
  auto client = new_client();
  ASSERT_TRUE(runtime::start());
  std::promise<Result<ci::GithubRunnerToken, SdkError>> outcome;
  ci::github_runner_token(client, kOidcToken,
                          Completion<ci::GithubRunnerToken>(
                              [&](Result<ci::GithubRunnerToken, SdkError> r) { outcome.set_value(std::move(r)); },
                              nullptr));
  auto token = outcome.get_future().get();
  client.reset();
  ASSERT_TRUE(token) << token.error().chain();
  EXPECT_EQ(token->token, kRunnerToken);
  EXPECT_EQ(token->repository, "acme/web");
  EXPECT_EQ(control().log().size(), 2u);  // the failed attempt and its retry

  // The call's span closes as its task unwinds, which may be just after
  // the outcome was handed over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto has_own_span = [&] {
    for (const auto& s : sink->spans()) {
      if (s.name == "github_runner_token") return true;
    }
    return false;
  };
  while (!has_own_span() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const auto events = sink->events();
  EXPECT_FALSE(events.empty());  // the retry's warning at least
  for (const auto& e : events) {
    EXPECT_FALSE(mentions_a_token(e.message)) << e.message;
    for (const auto& f : e.fields) EXPECT_FALSE(mentions_a_token(f.value)) << e.message << ": " << f.name;
  }
  bool saw_own_span = false;
  for (const auto& s : sink->spans()) {
    if (s.name == "github_runner_token") {
      saw_own_span = true;
      EXPECT_EQ(s.target, "ze_sdk_core::ci");
      EXPECT_EQ(s.level, tracing::Level::info);
      EXPECT_TRUE(s.fields.empty());
    }
    for (const auto& f : s.fields) EXPECT_FALSE(mentions_a_token(f.value)) << s.name << ": " << f.name;
  }
  EXPECT_TRUE(saw_own_span);
}

}  // namespace
}  // namespace ze::core
