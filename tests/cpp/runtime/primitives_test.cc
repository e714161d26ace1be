#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_mutex.h"
#include "runtime/byte_pipe.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"

namespace ze::runtime {
namespace {

using namespace std::chrono_literals;

// Runs coroutines on a pool of four threads, as the module's runtime does.
class Primitives : public ::testing::Test {
 public:
  template <class T>
  T run(asio::awaitable<T> coro) {
    return asio::co_spawn(pool_, std::move(coro), asio::use_future).get();
  }
  void spawn(asio::awaitable<void> coro) { asio::co_spawn(pool_, std::move(coro), asio::detached); }
  asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Polls `ready` for up to five seconds.
  template <class F>
  bool run_until(F ready) {
    for (int i = 0; i < 500; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return ready();
  }
  ~Primitives() override { pool_.join(); }
  asio::thread_pool pool_{4};
};

TEST_F(Primitives, ChannelHoldsSendersAtCapacityAndDeliversBeforeTheEnd) {
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> sent{0};
  spawn([](Sender<int> tx, std::atomic<int>& sent) -> asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(co_await tx.send(i));
      ++sent;
    }
  }(std::move(tx), sent));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 2);  // the third send waits for room
  std::vector<int> got = run([](Receiver<int>& rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto item = co_await rx.recv()) got.push_back(*item);  // queued items, then the end
    co_return got;
  }(rx));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A sender waits until the receiver has passed on everything queued before
// it asked, not merely taken it; a receiver that goes releases the wait.
TEST_F(Primitives, PassedOnWaitsForTheReceiversReport) {
  auto [tx, rx] = make_channel<int>(4);
  std::atomic<bool> settled{false};
  run([](Sender<int>& tx) -> asio::awaitable<bool> {
    co_await tx.send(1);
    co_return co_await tx.send(2);
  }(tx));
  spawn([](Sender<int> tx, std::atomic<bool>& settled) -> asio::awaitable<void> {
    co_await tx.passed_on();
    settled = true;
  }(tx, settled));
  auto first = rx.try_recv();
  rx.passed_on();
  auto second = rx.try_recv();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(settled.load());  // the second is taken, not yet passed on
  rx.passed_on();
  for (int i = 0; i < 200 && !settled.load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(settled.load());
  EXPECT_EQ(*first + *second, 3);

  auto [tx2, rx2] = make_channel<int>(4);
  run([](Sender<int>& tx) -> asio::awaitable<bool> { co_return co_await tx.send(7); }(tx2));
  rx2.close();
  run([](Sender<int>& tx) -> asio::awaitable<bool> {
    co_await tx.passed_on();
    co_return true;
  }(tx2));
}

// Many hand-offs across four threads through a tiny buffer: every send and
// receive parks and is woken from another thread, which is where a lost or
// early wake-up shows.
TEST_F(Primitives, ChannelSurvivesManyCrossThreadHandOffs) {
  auto [tx, rx] = make_channel<int>(2);
  spawn([](Sender<int> tx) -> asio::awaitable<void> {
    for (int i = 0; i < 50000; ++i) co_await tx.send(i);
  }(std::move(tx)));
  const long sum = run([](Receiver<int>& rx) -> asio::awaitable<long> {
    long total = 0;
    int expected = 0;
    while (auto item = co_await rx.recv()) {
      EXPECT_EQ(*item, expected++);
      total += *item;
    }
    co_return total;
  }(rx));
  EXPECT_EQ(sum, 50000L * 49999 / 2);
}

TEST_F(Primitives, DroppingTheReceiverReleasesWaitingSenders) {
  auto [tx, rx] = make_channel<std::string>(1);
  auto result = asio::co_spawn(
      pool_,
      [](Sender<std::string> tx) -> asio::awaitable<std::pair<bool, bool>> {
        bool first = co_await tx.send("a");
        bool second = co_await tx.send("b");  // waits: full
        co_await tx.closed();
        co_return std::pair{first, second};
      }(std::move(tx)),
      asio::use_future);
  std::this_thread::sleep_for(30ms);
  rx.close();
  EXPECT_EQ(result.get(), (std::pair{true, false}));
}

// A send waiting for room ends with whichever comes first: room, the
// receiver leaving, or its stop. A stopped send leaves its value with the
// caller and never queues it later, when room comes.
TEST_F(Primitives, ASendWaitingForRoomGivesUpOnItsStop) {
  enum class Then { stop, make_room, drop_receiver, stop_with_room };
  struct Case {
    const char* name;
    Then then;
    SendUnless outcome;
  };
  const Case cases[] = {
      {"stopped while full", Then::stop, SendUnless::stopped},
      {"room comes", Then::make_room, SendUnless::sent},
      {"receiver leaves", Then::drop_receiver, SendUnless::closed},
      {"stopped before a send that would fit", Then::stop_with_room, SendUnless::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Named, not bound: a lambda below reads the receiver.
    auto channel = make_channel<std::string>(1);
    Sender<std::string>& tx = channel.first;
    Receiver<std::string>& rx = channel.second;
    auto [stop_tx, stop_rx] = make_oneshot<bool>();
    std::string first = "queued";
    if (c.then != Then::stop_with_room) ASSERT_EQ(tx.try_send(first), TrySend::sent);
    if (c.then == Then::stop_with_room) stop_tx.send(true);
    std::string value = "held";
    auto send = [](Sender<std::string>& tx, std::string& value,
                   OneshotReceiver<bool>& stop) -> asio::awaitable<SendUnless> {
      co_return co_await tx.send_unless(value, stop);
    };
    auto sending = asio::co_spawn(pool_, send(tx, value, stop_rx), asio::use_future);
    if (c.then != Then::stop_with_room) {
      ASSERT_TRUE(run_until([&] { return rx.sender_waiting_for_room(); }));
    }
    if (c.then == Then::stop) stop_tx.send(true);
    if (c.then == Then::make_room) ASSERT_TRUE(rx.try_recv().has_value());
    if (c.then == Then::drop_receiver) rx.close();
    ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sending.get(), c.outcome);
    if (c.outcome == SendUnless::sent) {
      EXPECT_EQ(rx.try_recv(), std::optional<std::string>("held"));
      continue;
    }
    EXPECT_EQ(value, "held");
    if (c.then == Then::drop_receiver) continue;
    // Room now: what was queued before comes out, the stopped value never.
    rx.try_recv();
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_FALSE(rx.sender_waiting_for_room());
  }
}

// A caller in line for a held lock leaves the line on its stop; the lock
// then goes to the next in line as if it had never queued.
TEST_F(Primitives, AsyncMutexLockUnlessLeavesTheLineOnItsStop) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  auto [stop_tx, stop_rx] = make_oneshot<bool>();
  auto stopped = asio::co_spawn(
      pool_, [](AsyncMutex& mutex, OneshotReceiver<bool>& stop) -> asio::awaitable<bool> {
        co_return (co_await mutex.lock_unless(stop)).has_value();
      }(mutex, stop_rx),
      asio::use_future);
  auto later = asio::co_spawn(
      pool_, [](AsyncMutex& mutex) -> asio::awaitable<bool> { co_return bool(co_await mutex.lock()); }(mutex),
      asio::use_future);
  std::this_thread::sleep_for(20ms);
  stop_tx.send(true);
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
  held->unlock();
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(later.get());
  // A stop already seen takes no lock, even a free one.
  EXPECT_FALSE(run([](AsyncMutex& mutex, OneshotReceiver<bool>& stop) -> asio::awaitable<bool> {
    co_return (co_await mutex.lock_unless(stop)).has_value();
  }(mutex, stop_rx)));
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(Primitives, Oneshot) {
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(tx.send(7));
    EXPECT_EQ(run(rx.recv()), std::optional<int>(7));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    rx.close();
    EXPECT_FALSE(tx.send(7));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto dropped = std::move(tx); }
    EXPECT_EQ(run(rx.recv()), std::nullopt);
  }
}

TEST_F(Primitives, AsyncMutexExcludesAcrossAwaits) {
  AsyncMutex mutex;
  int inside = 0, max_inside = 0, done = 0;
  auto [tx, rx] = make_channel<int>(64);
  // Coroutine state goes in parameters: a lambda's captures die with the
  // temporary closure.
  auto worker = [](Primitives* self, AsyncMutex& mutex, int& inside, int& max_inside, int& done,
                   Sender<int> tx) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    max_inside = std::max(max_inside, ++inside);
    co_await self->sleep(1ms);
    --inside;
    ++done;
    guard.unlock();
    co_await tx.send(1);
  };
  for (int i = 0; i < 32; ++i) spawn(worker(this, mutex, inside, max_inside, done, tx));
  tx.reset();
  int count = run([](Receiver<int>& rx) -> asio::awaitable<int> {
    int n = 0;
    while (co_await rx.recv()) ++n;
    co_return n;
  }(rx));
  EXPECT_EQ(count, 32);
  EXPECT_EQ(done, 32);
  EXPECT_EQ(max_inside, 1);
}

TEST_F(Primitives, BytePipeBackPressureFinishAndAbort) {
  auto pipe = std::make_shared<BytePipe>(1024);
  std::vector<std::uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  spawn([](std::shared_ptr<BytePipe> pipe, std::vector<std::uint8_t> data) -> asio::awaitable<void> {
    EXPECT_EQ(co_await pipe->write(data), PipeStatus::ok);
    pipe->finish();
    EXPECT_EQ(co_await pipe->write(data), PipeStatus::finished);
  }(pipe, data));
  auto got = run([](std::shared_ptr<BytePipe> pipe) -> asio::awaitable<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> got;
    std::uint8_t chunk[300];
    for (;;) {
      auto r = co_await pipe->read(chunk);
      if (r.status != PipeStatus::ok) {
        EXPECT_EQ(r.status, PipeStatus::finished);
        break;
      }
      got.insert(got.end(), chunk, chunk + r.count);
    }
    co_return got;
  }(pipe));
  EXPECT_EQ(got, data);

  auto broken = std::make_shared<BytePipe>(16);
  // The bytes outlive the write: a coroutine keeps a span, not a copy.
  const std::vector<std::uint8_t> hundred(100);
  auto writer = asio::co_spawn(pool_, broken->write(hundred), asio::use_future);
  std::this_thread::sleep_for(20ms);
  broken->abort();
  EXPECT_EQ(writer.get(), PipeStatus::aborted);
  std::uint8_t byte;
  EXPECT_EQ(run(broken->read({&byte, 1})).status, PipeStatus::aborted);
}

// A write given up while it waits for room leaves out what it had not put
// in the pipe; what it had goes on, and nothing goes in after the stop.
TEST_F(Primitives, BytePipeWriteUnlessTakesNothingAfterItsStop) {
  auto pipe = std::make_shared<BytePipe>(8);
  std::vector<std::uint8_t> data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  auto read_some = [this](std::shared_ptr<BytePipe> pipe, std::size_t n) {
    return run([](std::shared_ptr<BytePipe> pipe, std::size_t n) -> asio::awaitable<std::vector<std::uint8_t>> {
      std::vector<std::uint8_t> got(n);
      auto r = co_await pipe->read(got);
      got.resize(r.count);
      co_return got;
    }(std::move(pipe), n));
  };

  auto [stop_tx, stop] = make_oneshot<bool>();
  auto writer = asio::co_spawn(pool_, pipe->write_unless(data, stop), asio::use_future);
  ASSERT_EQ(writer.wait_for(20ms), std::future_status::timeout);  // 8 in, 12 waiting for room
  stop_tx.send(true);
  ASSERT_EQ(writer.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(writer.get(), PipeStatus::stopped);
  EXPECT_EQ(read_some(pipe, 3), (std::vector<std::uint8_t>{0, 1, 2}));
  pipe->finish();
  EXPECT_EQ(read_some(pipe, 20), (std::vector<std::uint8_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(read_some(pipe, 20), std::vector<std::uint8_t>{});  // the end: 8 and on never went in

  // Stopped before it starts: nothing goes in.
  auto fresh = std::make_shared<BytePipe>(8);
  EXPECT_EQ(run(fresh->write_unless(data, stop)), PipeStatus::stopped);
  fresh->finish();
  EXPECT_EQ(read_some(fresh, 20), std::vector<std::uint8_t>{});
  // A write that fits completes as write() does; a broken pipe fails it.
  auto [never_tx, never] = make_oneshot<bool>();
  const std::vector<std::uint8_t> four{1, 2, 3, 4};
  EXPECT_EQ(run(fresh->write_unless(four, never)), PipeStatus::finished);
  auto live = std::make_shared<BytePipe>(8);
  EXPECT_EQ(run(live->write_unless(four, never)), PipeStatus::ok);
  live->abort();
  EXPECT_EQ(run(live->write_unless(four, never)), PipeStatus::aborted);
}

TEST_F(Primitives, FirstReadyIsBiasedAndTheDeadlineComesLast) {
  auto [tx_a, rx_a] = make_channel<int>();
  auto [tx_b, rx_b] = make_channel<int>();
  int one = 1;
  ASSERT_EQ(tx_b.try_send(one), TrySend::sent);
  int two = 2;
  ASSERT_EQ(tx_a.try_send(two), TrySend::sent);
  const auto past = std::chrono::steady_clock::now() - 1s;
  // Both ready and the deadline passed: the first listed wins.
  EXPECT_EQ(run(first_ready(past, rx_a, rx_b)), 0u);
  rx_a.try_recv();
  EXPECT_EQ(run(first_ready(past, rx_a, rx_b)), 1u);
  rx_b.try_recv();
  EXPECT_EQ(run(first_ready(std::chrono::steady_clock::now() + 20ms, rx_a, rx_b)), kTimedOut);
  // A later send wakes the waiter.
  auto waiting = asio::co_spawn(pool_, first_ready(std::nullopt, rx_a, rx_b), asio::use_future);
  std::this_thread::sleep_for(20ms);
  int three = 3;
  ASSERT_EQ(tx_b.try_send(three), TrySend::sent);
  EXPECT_EQ(waiting.get(), 1u);
}

// A task waits for its next input or for its consumer to leave, whichever
// comes first; the watch itself keeps nothing open.
TEST_F(Primitives, AClosedWatchSelectsOnTheReceiverLeaving) {
  auto [tx, rx] = make_channel<int>();
  auto [input_tx, input_rx] = make_channel<int>();
  auto watch = tx.closed_watch();
  EXPECT_FALSE(watch.ready());
  // Many passes whose wake-up comes from the input: the watch stays quiet.
  for (int i = 0; i < 100; ++i) {
    int item = i;
    ASSERT_EQ(input_tx.try_send(item), TrySend::sent);
    EXPECT_EQ(run(first_ready(std::nullopt, input_rx, watch)), 0u);
    input_rx.try_recv();
  }
  auto waiting = asio::co_spawn(pool_, first_ready(std::nullopt, input_rx, watch), asio::use_future);
  std::this_thread::sleep_for(20ms);
  rx.close();
  EXPECT_EQ(waiting.get(), 1u);
  EXPECT_TRUE(watch.ready());

  // Not a sender: dropping the last sender ends the channel though a watch
  // on it lives.
  auto [tx2, rx2] = make_channel<int>();
  auto watch2 = tx2.closed_watch();
  tx2.reset();
  EXPECT_TRUE(rx2.ready());
  EXPECT_FALSE(rx2.try_recv().has_value());
  EXPECT_FALSE(watch2.ready());
}

}  // namespace
}  // namespace ze::runtime
