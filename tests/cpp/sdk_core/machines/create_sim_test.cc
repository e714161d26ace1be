// The awaitable create against the simulator. One whose machine exists but
// whose readiness question fails fails with the question's error and warns,
// naming the machine, since its caller gets no handle to delete the billed
// machine by. One whose caller leaves while the client's transport is built
// sends nothing, on each of its roads.
#include "sdk_core/machines/create.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "rpc_transport/rpc_sim.h"
#include "runtime/runtime.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::machines {
namespace {

using namespace std::chrono_literals;
using test::control;
using test::sim;

constexpr char kPinned[] = "github:owner/repo/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

class Create : public test::ClientSimTest {
 protected:
  void SetUp() override {
    ClientSimTest::SetUp();
    ASSERT_TRUE(runtime::start());
  }

  Result<CreateOutcome, SdkError> create(VmCreateOptions options) {
    std::promise<Result<CreateOutcome, SdkError>> promise;
    auto future = promise.get_future();
    create_machine(client(), std::move(options),
                   Completion<CreateOutcome>(
                       [&promise](Result<CreateOutcome, SdkError> outcome) { promise.set_value(std::move(outcome)); },
                       nullptr));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the create did not finish";
      std::abort();
    }
    return future.get();
  }
};

TEST_F(Create, AFailedReadinessQuestionWarnsNamingTheMachineItMade) {
  control().fault("vm.system_ready", R"({"kind": "error", "error": {"Conflict": {"message": "guest agent restarting"}}})");
  VmCreateOptions options;
  options.target = create_target::Flake{FlakeTarget{kPinned, std::nullopt}};
  options.region = "us-west-1";
  options.ready_wait_ms = 0;
  auto outcome = create(std::move(options));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error_code(), ErrorCode::conflict) << outcome.error().chain();

  std::string made;
  for (const auto& entry : control().log()) {
    if (entry["op"].string == "template.create") made = entry["notes"]["machine_id"].string;
  }
  ASSERT_FALSE(made.empty()) << "the build made no machine";
  std::vector<tracing::Event> warned;
  for (const auto& event : sink->events()) {
    if (event.level == tracing::Level::warn) warned.push_back(event);
  }
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "machine was created but the create failed afterwards; it keeps running until deleted");
  EXPECT_EQ(test::field_of(warned[0].fields, "vm_id"), made);
  EXPECT_NE(test::field_of(warned[0].fields, "error").value_or("").find("guest agent restarting"), std::string::npos);
}


// The transport is built on a client's first call, and a caller may leave
// meanwhile. Here the build reads the client's CA file from a pipe, so the
// test holds it: the caller leaves once the build has begun, then the pipe
// gets the certificates. The create must end without a request.
TEST_F(Create, ACreateGivenUpWhileTheTransportIsBuiltSendsNothing) {
  char pattern[] = "/tmp/ze-create-ca-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string pipe = std::string(pattern) + "/ca.pem";
  std::ifstream ca(sim().ca_file);
  const std::string pem((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(pem.empty());
  auto base = url::parse("https://" + sim().host + ":" + std::to_string(sim().port) + "/");
  ASSERT_TRUE(base);

  struct Case {
    const char* name;
    CreateTarget target;
  };
  const Case cases[] = {
      {"base image", create_target::BaseImage{}},
      {"template", create_target::Template{"base:v2"}},
      {"flake", create_target::Flake{FlakeTarget{kPinned, std::nullopt}}},
      {"snapshot", create_target::Snapshot{uuid::new_v7()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto client = std::make_shared<ClientInner>(config::ClientSettings{*base, "sim-token", pipe},
                                                TransportEnvironment{});
    VmCreateOptions options;
    options.target = c.target;
    options.region = "us-west-1";
    options.ready_wait_ms = 0;
    auto cancel = std::make_shared<CallCancel>();
    std::promise<Result<CreateOutcome, SdkError>> promise;
    auto outcome = promise.get_future();
    create_machine(client, std::move(options),
                   Completion<CreateOutcome>(
                       [&promise](Result<CreateOutcome, SdkError> r) { promise.set_value(std::move(r)); }, cancel));
    // A pipe opens for writing only once its reader has it open: the build
    // has begun.
    int writer = -1;
    for (auto until = std::chrono::steady_clock::now() + 10s; writer < 0 && std::chrono::steady_clock::now() < until;) {
      writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) std::this_thread::sleep_for(1ms);
    }
    cancel->cancel();
    if (writer >= 0) {
      EXPECT_EQ(::write(writer, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
      ::close(writer);
    }
    const bool ended = outcome.wait_for(30s) == std::future_status::ready;
    ::unlink(pipe.c_str());
    ASSERT_GE(writer, 0) << "the transport build never opened its CA file";
    if (!ended) {
      ADD_FAILURE() << "the create did not finish";
      std::abort();
    }
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code(), ErrorCode::cancelled) << result.error().chain();
  }
  ::rmdir(pattern);
  // Nothing was asked of the platform, by any road.
  test::run_until(io, [] { return false; }, 200ms);
  for (const auto& entry : control().log()) ADD_FAILURE() << "sent " << entry["op"].string;
}

}  // namespace
}  // namespace ze::core::machines
