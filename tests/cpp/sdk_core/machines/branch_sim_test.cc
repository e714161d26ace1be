// The waits against the simulator, cancelled. The snapshot wait, whether it
// waits for a poll the platform holds or in its two-second pause between
// polls, and the readiness wait, whether its question is held or it pauses
// before the next: the cancel ends each at once, and it asks no more, opens
// no span and lets its client go.
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/readiness.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::branch {
namespace {

using namespace std::chrono_literals;
using test::control;

// The log entries of `op`.
std::size_t calls_of(std::string_view op) {
  std::size_t n = 0;
  for (const auto& entry : control().log()) {
    if (entry["op"].string == op) ++n;
  }
  return n;
}

class SnapshotWaitSim : public test::ClientSimTest {
 protected:
  std::size_t polls() { return calls_of("vm.vcs.list_snapshots"); }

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
    // The wait has ended: no poll follows, nor a span of one. The next poll
    // would come 2 s after the first one's reply (the pause), or 2 s after
    // the cancel (a cut poll taken for a failed one): looked for past both.
    std::this_thread::sleep_until(cancelled_at + 2s + 250ms);
    EXPECT_EQ(polls(), 1u);
    EXPECT_EQ(poll_spans() - spans_before, 1u);
  }
}

class ReadyWaitSim : public test::ClientSimTest {
 protected:
  std::size_t questions() { return calls_of("vm.system_ready"); }

  // The questions that have had their answer (each closes its span then).
  std::size_t answered() const {
    std::size_t n = 0;
    for (const auto& span : sink->spans()) {
      if (span.name == "system_ready" && span.target == "ze_sdk_core::shell::open") ++n;
    }
    return n;
  }
};

TEST_F(ReadyWaitSim, ACancelEndsTheWaitAtOnceAndAsksNoMore) {
  struct Case {
    const char* name;
    const char* machine;
    const char* fault;  // on every question; none: "db" is stopped, so each is answered at once
  };
  const Case cases[] = {{"held question", "web", R"({"kind": "hold"})"},
                        {"pause between questions", "db", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    if (c.fault) control().fault("vm.system_ready", c.fault);
    const auto id = sim_machine_id(c.machine);
    ASSERT_TRUE(id);
    const std::size_t answered_before = answered();
    auto cancel = std::make_shared<CallCancel>();
    std::promise<Result<bool, SdkError>> promise;
    auto outcome = promise.get_future();
    machines::machine_wait_ready(
        client(), *id, 60'000,
        Completion<bool>([&](Result<bool, SdkError> r) { promise.set_value(std::move(r)); }, cancel));
    if (c.fault) {
      ASSERT_TRUE(test::run_until(io, [&] { return questions() == 1; }));
    } else {
      // The pause of up to 250 ms begins as the answer comes.
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (answered() == answered_before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_EQ(answered() - answered_before, 1u);
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel->cancel();
    ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
    // Well before the pause would have run out.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 150ms);
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code(), ErrorCode::cancelled) << result.error().chain();
    // Past where the next question would come: none does.
    std::this_thread::sleep_until(cancelled_at + 400ms);
    EXPECT_EQ(questions(), 1u);
  }
}

}  // namespace
}  // namespace ze::core::branch
