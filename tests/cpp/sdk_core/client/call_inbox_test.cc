#include "sdk_core/client/call_inbox.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "runtime/handler_tail.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ze::core {
namespace {

// Starts from another thread run on the home thread in submission order,
// including one that arrives while a batch is running (it finds the queue
// empty and must post a batch of its own); a start submitted on the home
// thread runs at once, inside the start that submitted it.
TEST(CallInbox, StartsRunOnHomeInOrderAndNoneIsLost) {
  boost::asio::io_context home;
  auto inbox = std::make_shared<CallInbox>();
  std::mutex mu;
  std::vector<std::string> ran;
  std::thread::id home_thread;
  bool off_home = false;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    if (std::this_thread::get_id() != home_thread) off_home = true;
    ran.push_back(std::move(what));
  };

  std::promise<void> batch_running, late_submitted;
  auto late_done = std::make_shared<std::promise<void>>();
  inbox->submit(home, [&] {
    note("a");
    batch_running.set_value();
    late_submitted.get_future().wait();
  });
  inbox->submit(home, [&] {
    inbox->submit(home, [&] { note("b-inner"); });
    note("b");
  });

  auto guard = boost::asio::make_work_guard(home);
  std::thread worker([&] {
    {
      std::lock_guard lock(mu);
      home_thread = std::this_thread::get_id();
    }
    home.run();
  });
  batch_running.get_future().wait();
  inbox->submit(home, [&, late_done] {
    note("late");
    late_done->set_value();
  });
  late_submitted.set_value();

  ASSERT_EQ(late_done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  inbox.reset();  // its watch is work of `home` until then
  guard.reset();
  worker.join();
  EXPECT_FALSE(off_home);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b-inner", "b", "late"}));
}

// Runs `home` on a thread of its own with no guard: its run() returns once
// nothing of the inbox is left on it.
class HomeThread {
 public:
  explicit HomeThread(boost::asio::io_context& home)
      : done_(std::async(std::launch::async, [&home] {
          home.run();
          return std::this_thread::get_id();
        })) {}

  // Whether run() returned within a few seconds.
  bool returns() { return done_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

 private:
  std::future<std::thread::id> done_;
};

// Runs `start` through the inbox from this (foreign) thread and waits for it.
bool run_through(CallInbox& inbox, boost::asio::io_context& home, std::function<void()> start) {
  auto ran = std::make_shared<std::promise<void>>();
  inbox.submit(home, [start = std::move(start), ran] {
    start();
    ran->set_value();
  });
  return ran->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// After the first batch the worker watches the inbox's eventfd: batches
// then arrive through it, each start still on home and in order, also when
// the caller submits faster than the worker runs them.
TEST(CallInbox, LaterBatchesArriveThroughTheWatch) {
  boost::asio::io_context home;
  auto guard = boost::asio::make_work_guard(home);
  auto inbox = std::make_unique<CallInbox>();
  HomeThread worker(home);

  std::thread::id home_thread;
  ASSERT_TRUE(run_through(*inbox, home, [&] { home_thread = std::this_thread::get_id(); }));
  std::vector<int> ran;  // home thread only
  bool off_home = false;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < round % 4; ++i) {
      inbox->submit(home, [&, n = round * 10 + i] {
        off_home |= std::this_thread::get_id() != home_thread;
        ran.push_back(n);
      });
    }
    ASSERT_TRUE(run_through(*inbox, home, [&, n = round * 10 + 9] {
      off_home |= std::this_thread::get_id() != home_thread;
      ran.push_back(n);
    }));
  }
  inbox.reset();
  guard.reset();
  ASSERT_TRUE(worker.returns());
  std::vector<int> expected;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < round % 4; ++i) expected.push_back(round * 10 + i);
    expected.push_back(round * 10 + 9);
  }
  EXPECT_FALSE(off_home);
  EXPECT_EQ(ran, expected);
}

// A start submitted while a batch that came through the watch runs wakes
// the watch again: the eventfd reports readiness by edge, and that wake is
// written between the worker's drain and its next wait, so it must still
// be seen.
TEST(CallInbox, AStartSubmittedWhileAWatchedBatchRunsIsNotLost) {
  boost::asio::io_context home;
  auto guard = boost::asio::make_work_guard(home);
  auto inbox = std::make_unique<CallInbox>();
  HomeThread worker(home);
  ASSERT_TRUE(run_through(*inbox, home, [] {}));  // the watch is armed from here on
  for (int round = 0; round < 20; ++round) {
    std::promise<void> running, release;
    inbox->submit(home, [&] {
      running.set_value();
      release.get_future().wait();
    });
    running.get_future().wait();
    auto late = std::make_shared<std::promise<void>>();
    auto late_ran = late->get_future();
    inbox->submit(home, [late] { late->set_value(); });
    release.set_value();
    ASSERT_EQ(late_ran.wait_for(std::chrono::seconds(10)), std::future_status::ready) << round;
  }
  inbox.reset();
  guard.reset();
  EXPECT_TRUE(worker.returns());
}

// What the starts of a batch leave for its end (a connection's flush of
// what they wrote) runs on home once every start of the batch has run,
// whether the batch came through a post or through the watch.
TEST(CallInbox, WorkDeferredByStartsRunsAfterTheWholeBatch) {
  struct Deferred final : runtime::TailTask {
    explicit Deferred(std::function<void()> f) : body(std::move(f)) {}
    void run_tail() override { body(); }
    std::function<void()> body;
  };
  boost::asio::io_context home;
  auto guard = boost::asio::make_work_guard(home);
  auto inbox = std::make_unique<CallInbox>();
  std::vector<std::string> ran;  // home thread only
  std::vector<std::unique_ptr<Deferred>> tasks;
  auto start = [&](std::string name) {
    return [&, name] {
      ran.push_back(name);
      tasks.push_back(std::make_unique<Deferred>([&, name] { ran.push_back(name + " tail"); }));
      if (!runtime::HandlerTail::defer(home, *tasks.back())) ran.push_back(name + " not deferred");
    };
  };
  std::optional<HomeThread> worker;
  // Each round holds the worker in one start, so that the next two queue up
  // into one batch behind it: the first round's batches come through
  // posts, the second's through the watch.
  for (const auto& [first, second] : {std::pair{"a", "b"}, std::pair{"c", "d"}}) {
    std::promise<void> running, release;
    inbox->submit(home, [&] {
      running.set_value();
      release.get_future().wait();
    });
    if (!worker) worker.emplace(home);
    running.get_future().wait();
    inbox->submit(home, start(first));
    inbox->submit(home, start(second));
    release.set_value();
    ASSERT_TRUE(run_through(*inbox, home, [] {}));
  }
  inbox.reset();
  guard.reset();
  ASSERT_TRUE(worker->returns());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "a tail", "b tail", "c", "d", "c tail",
                                           "d tail"}));
}

// A dropped inbox leaves nothing on its home, whether its watch was armed
// or the inbox went while its first batch ran (before the watch was made);
// the starts already queued still run.
TEST(CallInbox, DroppingTheInboxLetsGoOfHome) {
  {
    boost::asio::io_context home;
    auto inbox = std::make_unique<CallInbox>();
    // The first batch is posted before run() starts: a run() with nothing
    // to do would return at once.
    std::promise<void> first_ran;
    inbox->submit(home, [&] { first_ran.set_value(); });
    HomeThread worker(home);
    ASSERT_EQ(first_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(run_through(*inbox, home, [] {}));
    inbox.reset();
    EXPECT_TRUE(worker.returns());
  }
  {
    boost::asio::io_context home;
    auto inbox = std::make_unique<CallInbox>();
    std::promise<void> running, dropped;
    bool queued_ran = false;
    inbox->submit(home, [&] {
      running.set_value();
      dropped.get_future().wait();
    });
    inbox->submit(home, [&] { queued_ran = true; });
    HomeThread worker(home);
    running.get_future().wait();
    inbox.reset();
    dropped.set_value();
    EXPECT_TRUE(worker.returns());
    EXPECT_TRUE(queued_ran);
  }
}

// Starts submitted under a WakeDeferral wait for wake_all() and then run,
// across two inboxes, one of them not yet watched (its first batch
// comes through a post). A start another thread submits meanwhile is not
// kept waiting for them: it wakes the worker, which runs the held starts
// with it. A wake held for an inbox that is dropped before it is written
// leaves no start behind.
TEST(CallInbox, DeferredWakesHoldStartsUntilWritten) {
  boost::asio::io_context home;
  auto guard = boost::asio::make_work_guard(home);
  auto first = std::make_unique<CallInbox>();
  auto second = std::make_unique<CallInbox>();
  HomeThread worker(home);
  ASSERT_TRUE(run_through(*first, home, [] {}));  // its watch is armed from here on

  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(what));
  };
  auto ran_so_far = [&] {
    std::lock_guard lock(mu);
    return ran;
  };

  DeferredWakes wakes;
  {
    WakeDeferral deferral(wakes);
    first->submit(home, [&] { note("a"); });
    first->submit(home, [&] { note("b"); });
    second->submit(home, [&] { note("c"); });
  }
  EXPECT_FALSE(wakes.empty());
  // Nothing has woken the worker: a start that ran anyway shows by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ran_so_far().empty());
  wakes.wake_all();
  EXPECT_TRUE(wakes.empty());
  ASSERT_TRUE(run_through(*first, home, [] {}));
  ASSERT_TRUE(run_through(*second, home, [] {}));
  // In order within each inbox; the two inboxes' batches in either order.
  std::vector<std::string> all = ran_so_far();
  std::erase(all, "c");
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ran_so_far().size(), 3u);

  // Held, then another thread's start: it wakes the worker for both.
  {
    WakeDeferral deferral(wakes);
    first->submit(home, [&] { note("held"); });
  }
  std::thread([&] { ASSERT_TRUE(run_through(*first, home, [&] { note("other thread"); })); }).join();
  EXPECT_EQ(ran_so_far().back(), "other thread");
  EXPECT_EQ(ran_so_far()[3], "held");
  wakes.wake_all();  // nothing left for it: the worker took the starts

  // Held for an inbox that is then dropped.
  auto queued = std::make_shared<std::promise<void>>();
  auto queued_ran = queued->get_future();
  {
    WakeDeferral deferral(wakes);
    second->submit(home, [queued] { queued->set_value(); });
  }
  second.reset();
  wakes.wake_all();
  EXPECT_EQ(queued_ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  first.reset();
  guard.reset();
  EXPECT_TRUE(worker.returns());
}

}  // namespace
}  // namespace ze::core
