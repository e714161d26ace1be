#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/select.h"

namespace ze::runtime {
namespace {

using namespace std::chrono_literals;

// Coroutines on four threads, as the module's runtime runs them; the order
// of queueing is fixed on the test thread with enqueue(), so the order of
// hand-over is checkable whatever thread each waiter resumes on.
class FairMutex : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> coro) {
    return asio::co_spawn(pool_, std::move(coro), asio::use_future).get();
  }
  // Takes the lock through `waiter` and records `id` while holding it.
  std::future<void> take_and_record(AsyncMutex::Waiter waiter, int id) {
    return asio::co_spawn(
        pool_,
        [](AsyncMutex::Waiter waiter, int id, FairMutex* self) -> asio::awaitable<void> {
          auto guard = co_await waiter.acquire();
          std::lock_guard lock(self->order_mutex_);
          self->order_.push_back(id);
        }(std::move(waiter), id, this),
        asio::use_future);
  }
  std::vector<int> order() {
    std::lock_guard lock(order_mutex_);
    return order_;
  }
  ~FairMutex() override { pool_.join(); }

  asio::thread_pool pool_{4};
  std::mutex order_mutex_;
  std::vector<int> order_;
};

TEST_F(FairMutex, HandsTheLockOverInQueueOrderAndNobodyOvertakes) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::vector<std::future<void>> done;
  for (int id = 0; id < 8; ++id) done.push_back(take_and_record(mutex.enqueue(), id));
  // A newcomer does not take a lock that others queue for, even when it is
  // released between two hand-overs.
  EXPECT_FALSE(mutex.try_lock());
  held->unlock();
  for (auto& d : done) d.get();
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(mutex.try_lock());
}

// Leaving the line: a waiter that is still queued simply goes; one whose
// turn came but that never took the lock (cancelled at that very moment)
// passes it to the next, so the lock is never stranded.
TEST_F(FairMutex, AWaiterThatLeavesNeverStrandsTheLock) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto first = mutex.enqueue();
  auto second = mutex.enqueue();
  auto third = mutex.enqueue();
  second = {};  // leaves while queued
  EXPECT_FALSE(first.ready());
  held->unlock();
  EXPECT_TRUE(first.ready());
  first = {};  // its turn came; it leaves without taking the lock
  EXPECT_TRUE(third.ready());
  auto guard = third.take();
  EXPECT_FALSE(mutex.try_lock());
  guard.unlock();
  EXPECT_TRUE(mutex.try_lock());
}

// The way a call body waits for the lock beside its caller's cancellation:
// a select over the place in line and a cancel signal. The cancelled waiter
// leaves; the lock, released later, goes to the one queued behind it.
TEST_F(FairMutex, ACancelledSelectLeavesTheLine) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto [cancel_tx, cancel_rx] = make_oneshot<bool>();
  auto cancelled = asio::co_spawn(
      pool_,
      [](AsyncMutex::Waiter waiter, OneshotReceiver<bool>& cancel) -> asio::awaitable<bool> {
        auto which = co_await first_ready(std::nullopt, waiter, cancel);
        co_return which == 1;  // the Waiter goes with this frame
      }(mutex.enqueue(), cancel_rx),
      asio::use_future);
  auto next = take_and_record(mutex.enqueue(), 2);
  cancel_tx.send(true);
  EXPECT_TRUE(cancelled.get());
  held->unlock();
  next.get();
  EXPECT_EQ(order(), (std::vector<int>{2}));
}

// Many short critical sections from four threads: exclusion holds and every
// waiter gets through (a lost hand-over would hang here).
TEST_F(FairMutex, ExcludesUnderContention) {
  AsyncMutex mutex;
  int inside = 0, max_inside = 0, total = 0;
  std::vector<std::future<void>> workers;
  for (int w = 0; w < 8; ++w) {
    workers.push_back(asio::co_spawn(
        pool_,
        [](AsyncMutex& mutex, int& inside, int& max_inside, int& total) -> asio::awaitable<void> {
          for (int i = 0; i < 500; ++i) {
            auto guard = co_await mutex.lock();
            max_inside = std::max(max_inside, ++inside);
            ++total;
            --inside;
          }
        }(mutex, inside, max_inside, total),
        asio::use_future));
  }
  for (auto& w : workers) w.get();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 8 * 500);
}

}  // namespace
}  // namespace ze::runtime
