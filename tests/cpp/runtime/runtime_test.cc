// The runtime is process-wide and a stopped one stays stopped, so the test
// that stops it does so in a child process of its own: the others run in
// any order in one process (CTest runs each alone, a shuffled run does not).
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>

#include "runtime/executor.h"
#include "sdk_core/completion.h"

namespace ze::runtime {
namespace {

struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;

  void arrive() {
    std::lock_guard lock(mu);
    ++count;
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
  }
};

TEST(Runtime, RunsPostedWorkOnWorkerThreads) {
  Latch latch;
  std::atomic<int> on_worker{0};
  for (int i = 0; i < 100; ++i) {
    post([&] {
      if (on_worker_thread()) ++on_worker;
      latch.arrive();
    });
  }
  ASSERT_TRUE(latch.wait_for(100));
  EXPECT_EQ(on_worker.load(), 100);
  EXPECT_FALSE(on_worker_thread());
}

// Owners of state are spread over the workers, and everything posted to
// one owner's home runs on one thread.
TEST(Runtime, EachHomeRunsOnOneThread) {
  const unsigned homes = std::thread::hardware_concurrency() >= 2 ? 2 : 1;
  const unsigned started_before = worker_count();
  std::vector<boost::asio::io_context*> picked;
  for (unsigned h = 0; h < homes; ++h) picked.push_back(&assign_home());
  Latch latch;
  std::mutex mu;
  std::vector<std::set<std::thread::id>> seen(homes);
  for (int i = 0; i < 50; ++i) {
    for (unsigned h = 0; h < homes; ++h) {
      boost::asio::post(*picked[h], [&, h] {
        {
          std::lock_guard lock(mu);
          seen[h].insert(std::this_thread::get_id());
        }
        latch.arrive();
      });
    }
  }
  ASSERT_TRUE(latch.wait_for(50 * static_cast<int>(homes)));
  std::lock_guard lock(mu);
  for (const auto& threads : seen) EXPECT_EQ(threads.size(), 1u);
  if (homes == 2) {
    EXPECT_NE(picked[0], picked[1]);
    EXPECT_NE(*seen[0].begin(), *seen[1].begin());
    // A worker starts only when an owner lands on it; tests that ran
    // before in this process may have started some.
    EXPECT_GE(worker_count(), 2u);
    EXPECT_LE(worker_count(), started_before + homes);
  }
}

TEST(Runtime, AThrowingWorkItemDoesNotStopTheWorkers) {
  Latch latch;
  post([] { throw 1; });
  post([&] { latch.arrive(); });
  EXPECT_TRUE(latch.wait_for(1));
}

// What stop() leaves behind, checked in the child: the first broken
// expectation, or nothing.
const char* stop_outcome() {
  if (!start()) return "the runtime did not start";
  auto ran = std::make_shared<std::atomic<bool>>(false);
  stop();
  if (!stopped()) return "stopped() is false after stop()";
  if (start()) return "a stopped runtime started again";
  post([ran] { *ran = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (*ran) return "work posted after stop() ran";
  stop();  // idempotent
  return nullptr;
}

TEST(RuntimeDeathTest, StopJoinsAndDropsLaterWork) {
  // A fresh process (not a fork of this one, whose workers would not follow).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const char* broken = stop_outcome();
        if (broken != nullptr) std::fprintf(stderr, "%s\n", broken);
        std::fflush(stderr);
        std::_Exit(broken == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CallCancel, HandlerRunsOnceAndAtOnceWhenAlreadyCancelled) {
  core::CallCancel cancel;
  int runs = 0;
  cancel.on_cancel([&] { ++runs; });
  cancel.cancel();
  cancel.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(cancel.cancelled());
  int late = 0;
  cancel.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// A later registration replaces the earlier one whichever kind each is, and
// one made after the cancel runs at once.
TEST(CallCancel, ALaterRegistrationOfEitherKindReplacesTheEarlier) {
  struct Counted final : core::CallCancel::Target {
    int runs = 0;
    void cancel_requested() override { ++runs; }
  };
  enum class Kind { handler, target };
  struct Case {
    Kind first;
    Kind second;
  };
  const Case cases[] = {{Kind::handler, Kind::target}, {Kind::target, Kind::handler}, {Kind::target, Kind::target}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first=" << static_cast<int>(c.first) << " second=" << static_cast<int>(c.second));
    core::CallCancel cancel;
    int handler_runs[2] = {0, 0};
    std::shared_ptr<Counted> targets[2] = {std::make_shared<Counted>(), std::make_shared<Counted>()};
    auto runs = [&](int i) { return handler_runs[i] + targets[i]->runs; };
    auto enroll = [&](Kind kind, int i) {
      if (kind == Kind::handler) {
        cancel.on_cancel([&handler_runs, i] { ++handler_runs[i]; });
      } else {
        cancel.on_cancel(std::shared_ptr<core::CallCancel::Target>(targets[i]));
      }
    };
    enroll(c.first, 0);
    enroll(c.second, 1);
    EXPECT_EQ(targets[0].use_count(), 1);  // the replaced target is let go
    cancel.cancel();
    cancel.cancel();
    EXPECT_EQ(runs(0), 0);
    EXPECT_EQ(runs(1), 1);
    EXPECT_EQ(targets[1].use_count(), 1);  // and so is the one that ran
    enroll(c.second, 0);
    EXPECT_EQ(runs(0), 1);
  }
}

TEST(Completion, DeliversOnce) {
  int calls = 0;
  core::Completion<int> done([&](Result<int, core::SdkError> r) { calls += r ? *r : 100; },
                             nullptr);
  done(5);
  done(7);
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(done.cancel().cancelled());
}

}  // namespace
}  // namespace ze::runtime
