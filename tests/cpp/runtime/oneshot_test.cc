#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "runtime/select.h"

namespace ze::runtime {
namespace {

using namespace std::chrono_literals;

// Runs coroutines on a pool of four threads, as the module's runtime does.
class Oneshot : public ::testing::Test {
 public:
  template <class T>
  T run(asio::awaitable<T> coro) {
    return asio::co_spawn(pool_, std::move(coro), asio::use_future).get();
  }
  ~Oneshot() override { pool_.join(); }
  asio::thread_pool pool_{4};
};

// What the receiver sees for each way the sender can end, whether it ended
// before the wait or from another thread while the receiver waited, through
// recv() or a select beside a one-shot that never fires.
TEST_F(Oneshot, TheReceiverGetsTheValueOrTheEndOnce) {
  enum class End { send, drop };
  enum class Wait { recv, select };
  struct Case {
    End end;
    bool from_another_thread;  // else before the wait starts
    Wait wait;
    std::optional<int> want;
  };
  const Case cases[] = {
      {End::send, false, Wait::recv, 7},          {End::send, true, Wait::recv, 7},
      {End::drop, false, Wait::recv, std::nullopt}, {End::drop, true, Wait::recv, std::nullopt},
      {End::send, false, Wait::select, 7},        {End::send, true, Wait::select, 7},
      {End::drop, false, Wait::select, std::nullopt}, {End::drop, true, Wait::select, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "send=" << (c.end == End::send) << " other_thread=" << c.from_another_thread
                                    << " select=" << (c.wait == Wait::select));
    auto [tx, rx] = make_oneshot<int>();
    auto [idle_tx, idle_rx] = make_oneshot<int>();
    auto finish = [&c](OneshotSender<int> tx) {
      if (c.end == End::send) {
        EXPECT_TRUE(tx.send(7));
        EXPECT_FALSE(tx);
      }  // else dropped here, unsent
    };
    if (!c.from_another_thread) finish(std::move(tx));
    auto waited = asio::co_spawn(
        pool_,
        [](OneshotReceiver<int>& rx, OneshotReceiver<int>& idle, Wait wait) -> asio::awaitable<std::optional<int>> {
          if (wait == Wait::recv) co_return co_await rx.recv();
          const std::size_t first = co_await first_ready(std::nullopt, idle, rx);
          EXPECT_EQ(first, 1u);
          co_return rx.try_recv();
        }(rx, idle_rx, c.wait),
        asio::use_future);
    if (c.from_another_thread) {
      std::thread ender([&finish, tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);  // most likely parked by now; either way the outcome is the same
        finish(std::move(tx));
      });
      ender.join();
    }
    EXPECT_EQ(waited.get(), c.want);
    // The value is handed over once; after it only the end remains.
    EXPECT_TRUE(rx.ready());
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_EQ(run(rx.recv()), std::nullopt);
    EXPECT_FALSE(idle_rx.ready());
  }
}

// The receiver leaving first: the sender learns it (at once, and in a wait
// that was parked), its value is dropped, and a value sent but never read
// goes with the receiver.
TEST_F(Oneshot, AReceiverLeavingFirstTellsTheSenderAndReleasesTheValue) {
  auto token = std::make_shared<int>(1);
  {
    auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
    EXPECT_FALSE(tx.is_closed());
    auto closed = asio::co_spawn(pool_, tx.closed(), asio::use_future);
    std::thread closer([&rx = rx] {
      std::this_thread::sleep_for(10ms);
      rx.close();
    });
    closer.join();
    closed.get();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(token));
    EXPECT_EQ(token.use_count(), 1);
  }
  {
    auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
    EXPECT_TRUE(tx.send(token));
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
}

// watch_closed wakes for a receiver that goes unanswered (later, or before
// the watch), never for one that goes after the send.
TEST_F(Oneshot, AWatchedSenderLearnsOfAReceiverGoneUnanswered) {
  struct Case {
    const char* name;
    bool close_first;  // the receiver goes before the watch
    bool send_first;   // a value is sent before the receiver goes
    bool woken;
  };
  const Case cases[] = {{"gone later", false, false, true},
                        {"gone already", true, false, true},
                        {"gone after the send", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_oneshot<int>();
    auto woken = std::make_shared<std::promise<void>>();
    auto wake = asio::bind_executor(pool_, [woken] { woken->set_value(); });
    if (c.close_first) rx.close();
    tx.watch_closed(std::make_shared<Waker>(std::move(wake)));
    if (c.send_first) EXPECT_TRUE(tx.send(1));
    rx.close();
    const auto status = woken->get_future().wait_for(c.woken ? 5s : 100ms);
    EXPECT_EQ(status == std::future_status::ready, c.woken);
  }
}

// A slot inside a shared owner: only its send makes the receiver ready (the
// owner's other holders leaving is no end), and it sends once.
TEST_F(Oneshot, ASlotsReceiverIsReadyOnlyBySendingAndKeepsTheOwner) {
  struct Owner {
    OneshotSlot<int> slot;
  };
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> weak = owner;
  OneshotReceiver<int> rx = owner->slot.receiver(owner);
  auto waiting = asio::co_spawn(pool_, rx.recv(), asio::use_future);
  std::thread sender([owner = std::move(owner)] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(owner->slot.send(3));
    EXPECT_FALSE(owner->slot.send(4));
  });
  sender.join();
  EXPECT_EQ(waiting.get(), std::optional<int>(3));
  EXPECT_FALSE(weak.expired());  // the receiver holds the owner
  rx.close();
  EXPECT_TRUE(weak.expired());

  auto unsent = std::make_shared<Owner>();
  OneshotReceiver<int> quiet = unsent->slot.receiver(unsent);
  unsent.reset();
  EXPECT_FALSE(quiet.ready());
}

// Many hand-overs where the send, the drop or the receiver's leaving races
// a select's wait from another thread: a lost wake-up hangs here, a missing
// lock shows under ThreadSanitizer, and a value lost or freed twice shows in
// the token's count.
TEST_F(Oneshot, SurvivesManyCrossThreadHandOffs) {
  auto token = std::make_shared<int>(0);
  const int received = run([](asio::thread_pool& pool, std::shared_ptr<int> token) -> asio::awaitable<int> {
    int received = 0;
    for (int i = 0; i < 5000; ++i) {
      auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
      const int way = i % 3;
      asio::post(pool, [tx = std::move(tx), token, way]() mutable {
        if (way != 1) tx.send(token);  // way 1: dropped unsent
      });
      if (way == 2) {
        rx.close();
        continue;
      }
      co_await first_ready(std::nullopt, rx);
      if (rx.try_recv()) ++received;
    }
    co_return received;
  }(pool_, token));
  pool_.join();
  EXPECT_EQ(received, 1667);  // i % 3 == 0 for i < 5000
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace ze::runtime
