// The snapshot wait against the simulator, cancelled: whether it waits for a
// poll the platform holds or in its two-second pause between polls, the
// cancel ends it at once, and it polls no more, opens no span and lets its
// client go.
#include "sdk_core/machines/branch.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::branch {
namespace {

using namespace std::chrono_literals;
using test::control;

class SnapshotWaitSim : public test::ClientSimTest {
 protected:
  std::size_t polls() {
    std::size_t n = 0;
    for (const auto& entry : control().log()) {
      if (entry["op"].string == "vm.vcs.list_snapshots") ++n;
    }
    return n;
  }

  std::size_t poll_spans() const {
    std::size_t n = 0;
    for (const auto& span : sink->spans()) {
      if (span.name == "log") ++n;
    }
    return n;
  }
};

TEST_F(SnapshotWaitSim, ACancelEndsTheWaitAtOnce) {
  const auto web = sim_machine_id("web");
  ASSERT_TRUE(web);
  struct Case {
    const char* name;
    const char* fault;  // on every poll; none: the snapshot is never listed, so the wait pauses 2 s
  };
  const Case cases[] = {{"held poll", R"({"kind": "hold"})"}, {"pause between polls", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    if (c.fault) control().fault("vm.vcs.list_snapshots", c.fault);
    const std::size_t spans_before = poll_spans();
    auto cancel = std::make_shared<CallCancel>();
    std::promise<Result<SnapshotWait, SdkError>> promise;
    auto outcome = promise.get_future();
    wait_for_snapshot_ready(
        client(), *web, uuid::new_v7(), 60'000,
        Completion<SnapshotWait>([&](Result<SnapshotWait, SdkError> r) { promise.set_value(std::move(r)); }, cancel));
    ASSERT_TRUE(test::run_until(io, [&] { return polls() == 1; }));
    // Well inside the pause (or the hold) that follows the first poll.
    std::this_thread::sleep_for(100ms);
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel->cancel();
    ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 500ms);
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code(), ErrorCode::cancelled) << result.error().chain();
    // The wait has ended: no poll follows, nor a span of one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(polls(), 1u);
    EXPECT_EQ(poll_spans() - spans_before, 1u);
  }
}

}  // namespace
}  // namespace ze::core::branch
