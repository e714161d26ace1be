#include "runtime/join_handle.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "runtime/async_mutex.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"

namespace ze::runtime {
namespace {

using namespace std::chrono_literals;

// Sets its flag when the task that owns it unwinds (a moved-from one, such
// as the argument a coroutine's frame copies, does not).
struct Released {
  explicit Released(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  Released(Released&&) noexcept = default;
  std::shared_ptr<std::atomic<bool>> flag;
  ~Released() {
    if (flag) *flag = true;
  }
};

class JoinHandles : public ::testing::Test {
 protected:
  template <class T>
  JoinResult<T> join(JoinHandle<T>& handle) {
    return asio::co_spawn(pool_, handle.join(), asio::use_future).get();
  }
  ~JoinHandles() override { pool_.join(); }
  asio::thread_pool pool_{4};
};

asio::awaitable<int> answer() { co_return 42; }
asio::awaitable<void> nothing() { co_return; }
asio::awaitable<std::string> throws() {
  throw std::runtime_error("boom");
  co_return "";
}

TEST_F(JoinHandles, JoinGivesTheOutcome) {
  auto value = spawn(pool_.get_executor(), answer());
  auto unit = spawn(pool_.get_executor(), nothing());
  auto failing = spawn(pool_.get_executor(), throws());
  auto v = join(value);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);
  EXPECT_TRUE(join(unit));
  auto f = join(failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), (JoinError{JoinError::Kind::failed, "boom"}));
}

// Tasks parked where the runtime parks them: on a channel with no sender
// traffic, on a lock that is never released, in a select, on a long timer.
// An abort ends each at once, unwinds its frame and reports the abort.
TEST_F(JoinHandles, AbortEndsATaskWhereverItWaits) {
  auto [tx, rx] = make_channel<int>();
  auto [oneshot_tx, oneshot_rx] = make_oneshot<int>();
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto ex = pool_.get_executor();

  struct Case {
    const char* name;
    JoinHandle<int> task;
    std::shared_ptr<std::atomic<bool>> released;
  };
  auto flag = [] { return std::make_shared<std::atomic<bool>>(false); };
  std::vector<Case> cases;
  {
    auto f = flag();
    cases.push_back({"channel", spawn(ex, [](Receiver<int>& rx, [[maybe_unused]] Released held) -> asio::awaitable<int> {
                                       auto item = co_await rx.recv();
                                       co_return item.value_or(-1);
                                     }(rx, Released{f})), f});
  }
  {
    auto f = flag();
    cases.push_back({"mutex", spawn(ex, [](AsyncMutex& m, [[maybe_unused]] Released held) -> asio::awaitable<int> {
                                     auto guard = co_await m.lock();
                                     co_return 1;
                                   }(mutex, Released{f})), f});
  }
  {
    auto f = flag();
    cases.push_back({"select", spawn(ex, [](OneshotReceiver<int>& rx, [[maybe_unused]] Released held) -> asio::awaitable<int> {
                                      co_return static_cast<int>(co_await first_ready(std::nullopt, rx));
                                    }(oneshot_rx, Released{f})), f});
  }
  {
    auto f = flag();
    cases.push_back({"timer", spawn(ex, []([[maybe_unused]] Released held) -> asio::awaitable<int> {
                                     asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                                     co_await timer.async_wait(asio::use_awaitable);
                                     co_return 1;
                                   }(Released{f})), f});
  }
  std::this_thread::sleep_for(20ms);  // let each reach its wait; the abort must work either way
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.task.abort();
    auto outcome = join(c.task);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, JoinError::Kind::aborted);
    EXPECT_TRUE(c.released->load());
  }
  // The aborted lock waiter left the line: the lock is free once released.
  held->unlock();
  EXPECT_TRUE(mutex.try_lock());
}

// Dropping the handle aborts the task; detach() lets it run to its end.
TEST_F(JoinHandles, TheHandleOwnsTheTaskUnlessDetached) {
  auto [tx, rx] = make_channel<int>();
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto [done_tx, done_rx] = make_oneshot<int>();
  auto waits = [](Receiver<int> rx, [[maybe_unused]] Released held, OneshotSender<int> done) -> asio::awaitable<void> {
    auto item = co_await rx.recv();
    done.send(item.value_or(-1));
  };
  {
    auto [tx2, rx2] = make_channel<int>();
    auto [unused_tx, unused_rx] = make_oneshot<int>();
    auto dropped_flag = std::make_shared<std::atomic<bool>>(false);
    auto dropped = spawn(pool_.get_executor(), waits(std::move(rx2), Released{dropped_flag}, std::move(unused_tx)));
    dropped = {};
    // The abort unwinds the frame, which drops its one-shot sender.
    auto outcome = asio::co_spawn(pool_, unused_rx.recv(), asio::use_future).get();
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(dropped_flag->load());
  }
  auto detached = spawn(pool_.get_executor(), waits(std::move(rx), Released{released}, std::move(done_tx)));
  detached.detach();
  detached = {};
  EXPECT_FALSE(released->load());
  asio::co_spawn(pool_, tx.send(7), asio::use_future).get();
  auto got = asio::co_spawn(pool_, done_rx.recv(), asio::use_future).get();
  EXPECT_EQ(got, 7);
}

// An abort that comes after the end keeps the outcome; one that comes
// before the task first runs means its body never runs.
TEST_F(JoinHandles, AbortAfterTheEndKeepsTheOutcomeAndBeforeTheStartRunsNothing) {
  auto finished = spawn(pool_.get_executor(), answer());
  auto outcome = join(finished);
  finished.abort();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 42);

  asio::io_context idle;  // nobody runs it until the abort is queued
  std::atomic<bool> ran{false};
  auto early = spawn(idle.get_executor(), [](std::atomic<bool>& ran) -> asio::awaitable<int> {
    ran = true;
    co_return 1;
  }(ran));
  early.abort();
  idle.run();
  auto never = join(early);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().kind, JoinError::Kind::aborted);
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace ze::runtime
