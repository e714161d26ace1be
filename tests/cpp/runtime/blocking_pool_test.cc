// The blocking pool: work runs off the awaiting thread, a stalled job
// leaves that thread free, no more than the bound run at once, and an
// abandoned wait ends at once and skips work not yet begun; detached work
// runs beside it, on threads of its own. The pool, like the runtime, is
// process-wide, and a stopped one stays stopped: the test that stops it
// does so in a child process.
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/join_handle.h"
#include "runtime/runtime.h"

namespace ze::runtime {
namespace {

using namespace std::chrono_literals;

// What a stalled file system looks like to the pool: jobs that do not
// return until the test opens the gate.
class StallGate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
  }
  int inside() {
    std::lock_guard lock(mu_);
    return inside_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

// Sets its flag when destroyed (a moved-from one does not).
struct PoolValue {
  explicit PoolValue(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  PoolValue(PoolValue&& other) noexcept : flag(std::move(other.flag)) {}
  ~PoolValue() {
    if (flag) *flag = true;
  }
  std::shared_ptr<std::atomic<bool>> flag;
};

// Awaits a job held at `gate`, having queued another one behind it.
boost::asio::awaitable<int> stuck_then_queued(std::shared_ptr<StallGate> gate,
                                              std::shared_ptr<std::atomic<bool>> released,
                                              std::shared_ptr<std::atomic<bool>> queued_ran) {
  auto stuck = run_blocking([gate, released] {
    gate->pass();
    return PoolValue(released);
  });
  // Queued behind the stalled ones: no thread is free for it.
  auto queued = run_blocking([queued_ran] {
    *queued_ran = true;
    return 0;
  });
  auto value = co_await std::move(stuck);
  co_return value ? 1 : 0;
}

class BlockingPool : public ::testing::Test {
 protected:
  // A gate that stays open from the test's end on, so that no job is left
  // held by a failed assertion; the jobs share it.
  std::shared_ptr<StallGate> new_gate() { return gates_.emplace_back(std::make_shared<StallGate>()); }
  void TearDown() override {
    for (auto& gate : gates_) gate->open();
  }

  // The test's thread stands in for a runtime worker.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.restart();
      io.run_for(5ms);
    }
    return true;
  }

  // Fills the pool with `count` jobs held at `gate`, awaited by nobody.
  static void stall(const std::shared_ptr<StallGate>& gate, unsigned count) {
    for (unsigned i = 0; i < count; ++i) ASSERT_TRUE(detail::submit_blocking([gate] { gate->pass(); }));
  }

  // True once every job queued before the call has ended: all the pool's
  // threads meet inside jobs queued after those (false after 10 s).
  static bool drain_pool() {
    struct Meeting {
      std::mutex mu;
      std::condition_variable cv;
      unsigned met = 0;
      unsigned left = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    const unsigned all = kMaxBlockingThreads;
    for (unsigned i = 0; i < all; ++i) {
      detail::submit_blocking([meeting] {
        std::unique_lock lock(meeting->mu);
        ++meeting->met;
        meeting->cv.notify_all();
        meeting->cv.wait_for(lock, 10s, [&] { return meeting->met == all; });
        ++meeting->left;
        meeting->cv.notify_all();
      });
    }
    std::unique_lock lock(meeting->mu);
    return meeting->cv.wait_for(lock, 10s, [&] { return meeting->left == all; }) && meeting->met == all;
  }

  boost::asio::io_context io;

 private:
  std::vector<std::shared_ptr<StallGate>> gates_;
};

TEST_F(BlockingPool, RunsWorkOnAThreadOfItsOwnAndGivesItsValue) {
  const auto caller = std::this_thread::get_id();
  std::optional<std::optional<std::unique_ptr<int>>> got;
  std::thread::id ran_on;
  bool on_worker = true;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto job = run_blocking([&] {
          ran_on = std::this_thread::get_id();
          on_worker = on_worker_thread();
          return std::make_unique<int>(7);  // a value that only moves
        });
        got = co_await std::move(job);
      },
      boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  ASSERT_TRUE(*got && **got);
  EXPECT_EQ(***got, 7);
  EXPECT_NE(ran_on, caller);
  EXPECT_FALSE(on_worker);
}

// A job that never returns (a read on a stalled mount) holds a pool
// thread, not the thread that awaits it: other work there goes on.
TEST_F(BlockingPool, AStalledJobLeavesTheAwaitingThreadFree) {
  auto gate = new_gate();
  bool read_done = false;
  bool other_done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto job = run_blocking([gate] {
          gate->pass();
          return 1;
        });
        auto n = co_await std::move(job);
        read_done = n == 1;
      },
      boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return gate->inside() == 1; }));
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(io, 20ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
        other_done = true;
      },
      boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return other_done; }));
  EXPECT_FALSE(read_done);
  gate->open();
  EXPECT_TRUE(run_until([&] { return read_done; }));
}

TEST_F(BlockingPool, NoMoreThanTheBoundRunAtOnceAndTheRestWait) {
  auto gate = new_gate();
  int finished = 0;
  const unsigned count = kMaxBlockingThreads + 3;
  for (unsigned i = 0; i < count; ++i) {
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto job = run_blocking([gate] {
            gate->pass();
            return 0;
          });
          auto done = co_await std::move(job);
          if (done) ++finished;
        },
        boost::asio::detached);
  }
  const int bound = static_cast<int>(kMaxBlockingThreads);
  ASSERT_TRUE(run_until([&] { return gate->inside() == bound; }));
  // The queued three do not start a thread of their own.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate->inside(), bound);
  gate->open();
  EXPECT_TRUE(run_until([&] { return finished == static_cast<int>(count); }));
}

// The awaiting task is aborted while its job is stuck, and while another
// job of it waits in the queue: the join ends at once, the stuck job's
// value is released on the pool once it returns, and the queued job is
// never run.
TEST_F(BlockingPool, AnAbandonedWaitEndsAtOnceAndSkipsWorkNotBegun) {
  auto gate = new_gate();
  stall(gate, kMaxBlockingThreads - 1);
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto queued_ran = std::make_shared<std::atomic<bool>>(false);
  auto task = spawn(io.get_executor(), stuck_then_queued(gate, released, queued_ran));
  ASSERT_TRUE(run_until([&] { return gate->inside() == static_cast<int>(kMaxBlockingThreads); }));
  task.abort();
  std::optional<JoinResult<int>> joined;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto outcome = co_await task.join();
        joined = std::move(outcome);
      },
      boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return joined.has_value(); }, 2s));
  EXPECT_FALSE(*joined);
  EXPECT_FALSE(*released);

  gate->open();
  ASSERT_TRUE(drain_pool());
  EXPECT_TRUE(*released);
  EXPECT_FALSE(*queued_ran);
}

// Work that may never end (a read of a pipe nobody writes) runs on a
// thread of its own: with every pool thread stalled, and more such work
// stalled than the pool has threads, the next piece still runs at once and
// gives its value.
TEST_F(BlockingPool, DetachedWorkHoldsOnlyItsOwnThread) {
  auto pool_gate = new_gate();
  stall(pool_gate, kMaxBlockingThreads);
  const int bound = static_cast<int>(kMaxBlockingThreads);
  ASSERT_TRUE(run_until([&] { return pool_gate->inside() == bound; }));
  auto stuck_gate = new_gate();
  std::vector<OneshotReceiver<int>> stuck;
  for (int i = 0; i < bound + 4; ++i) {
    stuck.push_back(start_detached([stuck_gate] {
      stuck_gate->pass();
      return 0;
    }));
  }
  ASSERT_TRUE(run_until([&] { return stuck_gate->inside() == bound + 4; }));

  std::optional<std::optional<int>> got;
  std::thread::id ran_on;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto job = start_detached([&ran_on] {
          ran_on = std::this_thread::get_id();
          return 7;
        });
        got = co_await job.recv();
      },
      boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return got.has_value(); }, 2s));
  EXPECT_EQ(*got, std::optional<int>(7));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(BlockingPool, AThrowingJobGivesNothing) {
  std::optional<std::optional<int>> got;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto job = run_blocking([]() -> int { throw std::runtime_error("read failed"); });
        got = co_await std::move(job);
      },
      boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  EXPECT_FALSE(*got);
}

// The runtime stays stopped for the rest of its process, so this test stops
// it in a child process of its own (a fresh one, not a fork of this one,
// whose threads would not follow); the others then run in any order.
using BlockingPoolDeathTest = BlockingPool;

TEST_F(BlockingPoolDeathTest, AStoppedRuntimeRefusesWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stop();
        std::atomic<bool> ran{false};
        std::optional<std::optional<int>> got;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
              auto job = run_blocking([&] {
                ran = true;
                return 1;
              });
              got = co_await std::move(job);
            },
            boost::asio::detached);
        const char* broken = !run_until([&] { return got.has_value(); }) ? "the wait did not end"
                             : *got                                     ? "a stopped runtime gave a value"
                             : ran.load()                               ? "a stopped runtime ran the job"
                                                                        : nullptr;
        if (broken != nullptr) std::fprintf(stderr, "%s\n", broken);
        std::fflush(stderr);
        std::_Exit(broken == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ze::runtime
