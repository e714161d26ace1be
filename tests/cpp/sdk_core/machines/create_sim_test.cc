// A create whose machine exists but whose readiness question fails,
// against the simulator: the awaitable create fails with the question's
// error and warns, naming the machine, since its caller gets no handle to
// delete the billed machine by.
#include "sdk_core/machines/create.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "rpc_transport/rpc_sim.h"
#include "runtime/runtime.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::machines {
namespace {

using test::control;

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

}  // namespace
}  // namespace ze::core::machines
