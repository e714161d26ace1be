// The status watch against the simulator: a live subscription's events,
// and a machine that is gone, whose subscriptions end at once until the
// watch gives up, with its INFO and WARN texts. The pauses are taken from
// a recording sleep so that nothing waits.
#include "sdk_core/machines/status_watch.h"

#include <gtest/gtest.h>

#include <future>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/client/retry.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::machines {
namespace {

using namespace std::chrono_literals;
using test::sim;
using Event = rpc::subscribe::VmStatusEvent;

constexpr const char* kInfo = "vm status stream closed; reconnecting with resume marker";
constexpr const char* kWarn = "vm status subscription terminating; reconnect attempts exhausted";

class Watch : public test::ClientSimTest {
 protected:
  StatusWatch::Pacing recording() {
    return StatusWatch::Pacing{status_resubscribe_delay, [this](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
                                 std::lock_guard lock(mutex);
                                 pauses.push_back(d);
                                 co_return;
                               }};
  }

  static std::optional<Event> next(StatusWatch& watch) {
    std::promise<Result<std::optional<Event>, SdkError>> promise;
    watch.next(Completion<std::optional<Event>>(
        [&](Result<std::optional<Event>, SdkError> r) { promise.set_value(std::move(r)); }, nullptr));
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    auto outcome = future.get();
    EXPECT_TRUE(outcome);  // the watch never fails
    return outcome ? std::move(*outcome) : std::nullopt;
  }

  static std::size_t subscriptions() {
    std::size_t n = 0;
    for (const auto& entry : test::control().log()) {
      if (entry["op"].string == "streaming.subscribe_vm_status") ++n;
    }
    return n;
  }

  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> pauses;
};

TEST_F(Watch, AGoneMachineEndsQuietlyAfterEightClosures) {
  StatusWatch watch(client(), uuid::new_v7(), recording());
  EXPECT_FALSE(next(watch));
  const auto infos = events_named(kInfo);
  ASSERT_EQ(infos.size(), 7u);
  for (std::size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(test::field_of(infos[i].fields, "attempt"), std::to_string(i + 1));
  }
  const auto warns = events_named(kWarn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(test::field_of(warns[0].fields, "failures"), "8");
  // The backoff grows 200 ms, 400 ms, ... to the 5 s cap, each shaved by at
  // most a quarter.
  const std::chrono::milliseconds steps[] = {200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms, 5000ms};
  ASSERT_EQ(pauses.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_LE(pauses[i], steps[i]);
    EXPECT_GE(pauses[i], steps[i] * 3 / 4);
  }
  EXPECT_EQ(subscriptions(), 8u);
  // The end is final: nothing more is asked of the platform.
  EXPECT_FALSE(next(watch));
  EXPECT_EQ(subscriptions(), 8u);
}

}  // namespace
}  // namespace ze::core::machines
