// The status watch against the simulator: a live subscription's events,
// and a machine that is gone, whose subscriptions end at once until the
// watch gives up, with its INFO and WARN texts. The pauses are taken from
// a recording sleep so that nothing waits.
#include "sdk_core/machines/status_watch_awaitable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/client/retry.h"
#include "sdk_core/client/unary.h"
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
  StatusPacing recording() {
    return StatusPacing{status_resubscribe_delay, [this](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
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

  // What the `attempt`-th subscription sends in place of the platform's
  // own: `steps` is the script's JSON list; the stream ends after them.
  static void script(int attempt, const std::string& steps) {
    test::control().command(R"({"cmd": "script", "op": "streaming.subscribe_vm_status", "attempt": )" +
                            std::to_string(attempt) + R"(, "script": {"steps": )" + steps + "}}");
  }

  static std::string yield(const uuid::Uuid& vm, const std::string& status) {
    return R"({"yield": {"vm_id": ")" + vm.hyphenated() + R"(", "status": )" + status + R"(, "timestamp": 7}})";
  }

  // The `attempt` of each INFO event, from the `from`-th on.
  std::vector<std::string> info_attempts(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto infos = events_named(kInfo);
    for (std::size_t i = from; i < infos.size(); ++i) {
      out.push_back(test::field_of(infos[i].fields, "attempt").value_or("?"));
    }
    return out;
  }

  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> pauses;
};

// What a subscription's events give: each as it came, its own machine id
// kept; an event whose status the client does not know ends its
// subscription as a closure, the events after it unread.
TEST_F(Watch, EachEventAsItCame) {
  const uuid::Uuid watched = uuid::new_v7();
  const uuid::Uuid other = uuid::new_v7();
  struct Case {
    const char* name;
    std::vector<std::string> scripts;  // per subscription, in order
    std::vector<std::pair<uuid::Uuid, rpc::VmStatus>> events;
    std::vector<std::string> closures;  // the INFO events' `attempt`
  };
  const Case cases[] = {
      {"another machine's event",
       {"[" + yield(other, R"("Running")") + "]"},
       {{other, rpc::VmStatus::running}},
       {}},
      {"stopped, then failed",
       {"[" + yield(watched, R"("Stopped")") + ", " + yield(watched, R"("Failed")") + "]"},
       {{watched, rpc::VmStatus::stopped}, {watched, rpc::VmStatus::failed}},
       {}},
      {"an unknown status",
       {"[" + yield(watched, R"({"$unknown": 5})") + ", " + yield(watched, R"("Running")") + "]",
        "[" + yield(watched, R"("Stopped")") + "]"},
       {{watched, rpc::VmStatus::stopped}},
       {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::control().reset();
    const std::size_t infos_before = events_named(kInfo).size();
    for (std::size_t i = 0; i < c.scripts.size(); ++i) script(static_cast<int>(i + 1), c.scripts[i]);
    auto watch = watch_status(client(), watched, recording());
    for (const auto& [vm, status] : c.events) {
      auto event = next(*watch);
      ASSERT_TRUE(event);
      EXPECT_EQ(uuid::Uuid(event->vm_id), vm);
      EXPECT_EQ(event->status, status);
      EXPECT_EQ(event->timestamp, 7);
    }
    EXPECT_EQ(info_attempts(infos_before), c.closures);
    EXPECT_EQ(subscriptions(), c.scripts.size());
  }
}

// Any event resets the count of closures in a row: six empty subscriptions,
// one that delivers an event, then the machine is gone for good: eight
// closures from there (the subscription of the event and seven more).
TEST_F(Watch, AnEventResetsTheClosureCount) {
  const uuid::Uuid watched = uuid::new_v7();
  for (int attempt = 1; attempt <= 6; ++attempt) script(attempt, "[]");
  script(7, "[" + yield(watched, R"("Running")") + "]");
  auto watch = watch_status(client(), watched, recording());
  auto event = next(*watch);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->status, rpc::VmStatus::running);
  EXPECT_EQ(info_attempts(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_FALSE(next(*watch));
  EXPECT_EQ(info_attempts(),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "1", "2", "3", "4", "5", "6", "7"}));
  const auto warns = events_named(kWarn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(test::field_of(warns[0].fields, "failures"), "8");
  EXPECT_EQ(subscriptions(), 14u);
}

TEST_F(Watch, AGoneMachineEndsQuietlyAfterEightClosures) {
  auto watch = watch_status(client(), uuid::new_v7(), recording());
  EXPECT_FALSE(next(*watch));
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
  EXPECT_FALSE(next(*watch));
  EXPECT_EQ(subscriptions(), 8u);
}

// A watch dropped while a step runs (its __anext__ cancelled): the step
// ends at once with the end, wherever it waited, and nothing is subscribed
// after the drop.
TEST_F(Watch, ADropEndsTheRunningStepAndSubscribesNoMore) {
  std::string web;
  const test::Json model = test::control().command(R"({"cmd": "model"})");
  for (const auto& m : model["model"]["machines"].array) {
    if (m["name"].string == "web") web = m["id"].string;
  }
  ASSERT_FALSE(web.empty());
  struct Row {
    const char* name;
    std::string machine;  // "web" holds its subscription open; a gone one pauses between closures
  };
  const Row rows[] = {{"held subscription", web}, {"pause", uuid::new_v7().hyphenated()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::control().reset();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    // A pause far longer than the test: only the drop can end it.
    StatusPacing pacing{status_resubscribe_delay, [paused](std::chrono::nanoseconds) -> boost::asio::awaitable<void> {
                          *paused = true;
                          co_await runtime_sleep(std::chrono::hours(1));
                        }};
    auto watch = watch_status(client(), *uuid::Uuid::parse(row.machine), pacing);
    const bool live = row.machine == web;
    if (live) {
      ASSERT_TRUE(next(*watch));
    }

    std::promise<Result<std::optional<Event>, SdkError>> promise;
    auto pending = promise.get_future();
    watch->next(Completion<std::optional<Event>>(
        [&](Result<std::optional<Event>, SdkError> r) { promise.set_value(std::move(r)); }, nullptr));
    if (!live) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!*paused && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(*paused);
    }
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    watch.reset();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    auto outcome = pending.get();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    if (live) {
      // The held subscription's stream is given up, as the platform sees.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      auto stopped = [] {
        const auto notes = test::control().command(R"({"cmd": "notes", "op": "streaming.subscribe_vm_status"})");
        return !notes["notes"].array.empty() && !notes["notes"][0]["client_stopped"].is_null();
      };
      while (!stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(stopped());
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(subscriptions(), 1u);
  }
}

}  // namespace
}  // namespace ze::core::machines
