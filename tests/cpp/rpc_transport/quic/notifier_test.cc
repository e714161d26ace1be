#include "rpc_transport/quic/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ze::quic {
namespace {

namespace asio = boost::asio;
using Log = std::vector<std::string>;

// Waits once and logs how the wait ended.
asio::awaitable<void> wait_once(Notifier& n, std::string name, Log& log) {
  const bool woken = co_await n.wait();
  log.push_back(name + (woken ? " woken" : " cancelled"));
}

class NotifierTest : public ::testing::Test {
 protected:
  // Starts a waiter and lets it park.
  void park(Notifier& n, const std::string& name) {
    asio::co_spawn(io_, wait_once(n, name, log_), asio::detached);
    poll();
  }
  void park(Notifier& n, const std::string& name, asio::cancellation_signal& cancel) {
    asio::co_spawn(io_, wait_once(n, name, log_),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    poll();
  }
  void poll() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  Strand strand_ = io_.get_executor();
  Log log_;
};

TEST_F(NotifierTest, OutsideABatchWakesThroughTheScheduler) {
  Notifier n(strand_);
  park(n, "a");
  park(n, "b");
  // A parked waiter is work: the io_context does not run out of it.
  io_.run_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(io_.stopped());
  n.notify();
  EXPECT_TRUE(log_.empty()) << "posted, not resumed inside notify()";
  poll();
  EXPECT_EQ(log_, (Log{"a woken", "b woken"}));
  n.notify();  // nobody waits any more
  poll();
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(NotifierTest, BatchResumesItsWaitersInNotifyOrderWhenRun) {
  Notifier x(strand_), y(strand_), z(strand_);
  park(x, "x1");
  park(y, "y1");
  park(z, "z1");
  park(x, "x2");
  {
    WakeBatch batch(wake_service(strand_));
    y.notify();
    x.notify();
    EXPECT_TRUE(log_.empty());
    poll();
    EXPECT_TRUE(log_.empty()) << "a woken waiter waits for the batch, not the scheduler";
    batch.run();
    EXPECT_EQ(log_, (Log{"y1 woken", "x1 woken", "x2 woken"}));
  }
  poll();
  EXPECT_EQ(log_.size(), 3u) << "nothing resumes twice";
  z.notify();  // the batch is closed: through the scheduler again
  EXPECT_EQ(log_.size(), 3u);
  poll();
  EXPECT_EQ(log_.back(), "z1 woken");
}

TEST_F(NotifierTest, CancelledWaiterReturnsFalseOnceWhereverItWaits) {
  struct Case {
    const char* what;
    bool woken_into_batch;  // notified into an open batch before the cancellation
  };
  for (const Case c : {Case{"parked", false}, Case{"woken, batch not yet run", true}}) {
    SCOPED_TRACE(c.what);
    log_.clear();
    Notifier n(strand_);
    asio::cancellation_signal cancel;
    park(n, "a", cancel);
    park(n, "b");
    std::optional<WakeBatch> batch;
    if (c.woken_into_batch) {
      batch.emplace(wake_service(strand_));
      n.notify();
    }
    cancel.emit(asio::cancellation_type::terminal);
    poll();
    EXPECT_EQ(log_, Log{"a cancelled"});
    if (batch) batch->run();
    n.notify();
    poll();
    EXPECT_EQ(log_, (Log{"a cancelled", "b woken"}));
  }
}

asio::awaitable<void> wait_or_time_out(Notifier& n, std::optional<std::size_t>& winner) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  const auto r = co_await (n.wait() || timer.async_wait(asio::use_awaitable));
  winner = r.index();
}

TEST_F(NotifierTest, WaitRacedAgainstATimerLeavesNothingParked) {
  Notifier n(strand_);
  std::optional<std::size_t> winner;
  asio::co_spawn(io_, wait_or_time_out(n, winner), asio::detached);
  io_.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(winner, 1u);
  EXPECT_TRUE(io_.stopped()) << "the cancelled wait left no work behind";
  park(n, "a");
  n.notify();
  poll();
  EXPECT_EQ(log_, Log{"a woken"});
}

// Woken, notifies `other`, and waits again.
asio::awaitable<void> wake_another(Notifier& self, Notifier& other, Log& log) {
  co_await self.wait();
  log.push_back("first woken");
  other.notify();
  log.push_back("first notified second");
  co_await self.wait();
  log.push_back("first woken again");
}

TEST_F(NotifierTest, NotifyFromAResumedWaiterGoesThroughTheScheduler) {
  Notifier first(strand_), second(strand_);
  asio::co_spawn(io_, wake_another(first, second, log_), asio::detached);
  io_.poll();
  park(second, "second");
  {
    WakeBatch batch(wake_service(strand_));
    first.notify();
    batch.run();
    EXPECT_EQ(log_, (Log{"first woken", "first notified second"}));
  }
  poll();
  EXPECT_EQ(log_, (Log{"first woken", "first notified second", "second woken"}));
  first.notify();
  poll();
  EXPECT_EQ(log_.back(), "first woken again");
}

TEST_F(NotifierTest, BatchLeftWithoutRunPostsItsWaiters) {
  Notifier n(strand_);
  park(n, "a");
  {
    WakeBatch batch(wake_service(strand_));
    n.notify();
  }
  EXPECT_TRUE(log_.empty());
  poll();
  EXPECT_EQ(log_, Log{"a woken"});
}

// Logs the end of its wait, and holds `token` until its frame is gone.
asio::awaitable<void> wait_holding(Notifier& n, std::shared_ptr<int> token, Log& log) {
  const bool woken = co_await n.wait();
  log.push_back(woken ? "woken" : "cancelled");
  *token = 1;
}

TEST_F(NotifierTest, DestroyedNotifierEndsItsWaitersWithoutResumingThem) {
  auto n = std::make_unique<Notifier>(strand_);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> frame_alive = token;
  asio::co_spawn(io_, wait_holding(*n, std::move(token), log_), asio::detached);
  poll();
  n.reset();
  EXPECT_FALSE(frame_alive.expired()) << "ended from the scheduler, not inside the destructor";
  poll();
  EXPECT_TRUE(frame_alive.expired());
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(io_.stopped()) << "and its work is done";
}

// What a waiter's frame holds, and whether its coroutine went on.
struct Holder {
  explicit Holder(const Strand& strand) : notifier(strand) {}
  Notifier notifier;
  bool resumed = false;
};

asio::awaitable<void> hold_and_wait(std::shared_ptr<Holder> h) {
  co_await h->notifier.wait();
  h->resumed = true;
}

TEST(NotifierShutdown, DestroysParkedAndWokenWaitersWithTheIoContext) {
  // Each coroutine holds the notifier it waits in: only the io_context's
  // shutdown can break that circle.
  std::weak_ptr<Holder> parked, posted;
  {
    asio::io_context io;
    auto a = std::make_shared<Holder>(io.get_executor());
    auto b = std::make_shared<Holder>(io.get_executor());
    parked = a;
    posted = b;
    asio::co_spawn(io, hold_and_wait(std::move(a)), asio::detached);
    asio::co_spawn(io, hold_and_wait(std::move(b)), asio::detached);
    io.poll();
    posted.lock()->notifier.notify();  // woken, its resumption queued
    ASSERT_FALSE(parked.expired());
  }
  EXPECT_TRUE(parked.expired());
  EXPECT_TRUE(posted.expired());
}

TEST(NotifierShutdown, DestroyingOneWaiterDestroysTheNotifierOfAnother) {
  // The first coroutine destroyed owns the notifier the other waits in:
  // that one is handed to the scheduler mid-shutdown and destroyed there,
  // unresumed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> token_ref = token;
  std::weak_ptr<Holder> holder_ref;
  Log log;
  {
    asio::io_context io;
    auto holder = std::make_shared<Holder>(io.get_executor());
    holder_ref = holder;
    asio::co_spawn(io, wait_holding(holder->notifier, std::move(token), log), asio::detached);
    io.poll();
    asio::co_spawn(io, hold_and_wait(std::move(holder)), asio::detached);
    io.poll();
  }
  EXPECT_TRUE(holder_ref.expired());
  EXPECT_TRUE(token_ref.expired());
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace ze::quic
