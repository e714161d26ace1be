#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.h"
#include "runtime/handler_tail.h"
#include "runtime/reply_once.h"
#include "runtime/select.h"

namespace ze::runtime {
namespace {

using namespace std::chrono_literals;

// Runs coroutines on a pool of four threads, as the module's runtime does.
class ReplyOnce : public ::testing::Test {
 public:
  template <class T>
  T run(asio::awaitable<T> coro) {
    return asio::co_spawn(pool_, std::move(coro), asio::use_future).get();
  }
  ~ReplyOnce() override { pool_.join(); }
  asio::thread_pool pool_{4};
};

// What the receiver sees for each way the sender can end, and whether the
// wait was already parked when it ended.
TEST_F(ReplyOnce, TheReceiverGetsTheValueOrTheEnd) {
  enum class End { send, drop };
  struct Case {
    End end;
    bool parked_first;
    std::optional<int> want;
  };
  const Case cases[] = {
      {End::send, false, 7},
      {End::send, true, 7},
      {End::drop, false, std::nullopt},
      {End::drop, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "send=" << (c.end == End::send) << " parked_first=" << c.parked_first);
    auto [tx, rx] = make_reply_once<int>();
    auto finish = [&, tx = std::move(tx)]() mutable {
      if (c.end == End::send) {
        EXPECT_TRUE(tx.send(7));
        EXPECT_FALSE(tx);
      } else {
        auto dropped = std::move(tx);
      }
    };
    if (!c.parked_first) finish();
    auto got = asio::co_spawn(pool_, rx.recv(), asio::use_future);
    if (c.parked_first) {
      std::this_thread::sleep_for(10ms);
      finish();
    }
    EXPECT_EQ(got.get(), c.want);
    // The value is handed over once; after it only the end remains.
    EXPECT_TRUE(rx.ready());
    EXPECT_EQ(run(rx.recv()), std::nullopt);
  }
}

TEST_F(ReplyOnce, ASenderWhoseReceiverLeftDropsTheValue) {
  auto token = std::make_shared<int>(1);
  {
    auto [tx, rx] = make_reply_once<std::shared_ptr<int>>();
    rx.close();
    EXPECT_FALSE(tx.send(token));
  }
  {
    // A value sent but never taken goes with the receiver.
    auto [tx, rx] = make_reply_once<std::shared_ptr<int>>();
    EXPECT_TRUE(tx.send(token));
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
}

// A select wakes on the send and on the sender's drop, and a waiter that
// stops waiting (the losing side of `||`) is released without a value.
TEST_F(ReplyOnce, SelectsAndCancelledWaitsAreWoken) {
  auto [other_tx, other_rx] = make_channel<int>();
  for (bool send : {true, false}) {
    auto [tx, rx] = make_reply_once<int>();
    auto waiting = asio::co_spawn(pool_, first_ready(std::nullopt, other_rx, rx), asio::use_future);
    std::this_thread::sleep_for(10ms);
    if (send) {
      tx.send(1);
    } else {
      auto dropped = std::move(tx);
    }
    EXPECT_EQ(waiting.get(), 1u);
  }

  using namespace asio::experimental::awaitable_operators;
  auto [tx, rx] = make_reply_once<int>();
  const auto raced = run([](ReplyOnceReceiver<int>& rx) -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    auto winner = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  }(rx));
  EXPECT_EQ(raced, 1u);
  // The receiver is still there and a later wait gets the value.
  EXPECT_TRUE(tx.send(5));
  EXPECT_EQ(run(rx.recv()), std::optional<int>(5));
}

// Where a receiver parked on an io_context resumes when its sender ends in
// a handler of that io_context: at the end of the handler when the handler
// opened a tail there, through the scheduler otherwise (no tail, or a tail
// of another io_context); never inside send() or the drop. The same for a
// select watching the receiver.
TEST(ReplyOnceOnOneThread, TheReceiverResumesAtTheSendersTailElseThroughAPost) {
  enum class Tail { none, same_context, other_context };
  struct Case {
    Tail tail;
    bool send;
    bool select;
    std::vector<std::string> want;
  };
  const std::vector<std::string> at_tail = {"ended", "resumed", "handler done"};
  const std::vector<std::string> posted = {"ended", "handler done", "resumed"};
  const Case cases[] = {
      {Tail::none, true, false, posted},
      {Tail::same_context, true, false, at_tail},
      {Tail::same_context, false, false, at_tail},
      {Tail::other_context, true, false, posted},
      {Tail::none, true, true, posted},
      {Tail::same_context, true, true, at_tail},
      {Tail::same_context, false, true, at_tail},
      {Tail::other_context, true, true, posted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tail=" << static_cast<int>(c.tail) << " send=" << c.send
                                    << " select=" << c.select);
    asio::io_context io, other;
    std::vector<std::string> log;
    std::optional<int> got;
    auto [tx, rx] = make_reply_once<int>();
    asio::co_spawn(
        io,
        [](ReplyOnceReceiver<int>& rx, bool select, std::optional<int>& got,
           std::vector<std::string>& log) -> asio::awaitable<void> {
          if (select) {
            const std::size_t first = co_await first_ready(std::nullopt, rx);
            EXPECT_EQ(first, 0u);
            got = rx.try_recv();
          } else {
            got = co_await rx.recv();
          }
          log.push_back("resumed");
        }(rx, c.select, got, log),
        asio::detached);
    asio::post(io, [&, tx = std::move(tx)]() mutable {
      std::optional<HandlerTail> tail;
      if (c.tail == Tail::same_context) tail.emplace(io);
      if (c.tail == Tail::other_context) tail.emplace(other);
      if (c.send) {
        EXPECT_TRUE(tx.send(7));
      } else {
        auto dropped = std::move(tx);
      }
      log.push_back("ended");
      if (tail) tail->run();
      log.push_back("handler done");
    });
    io.run();
    EXPECT_EQ(log, c.want);
    EXPECT_EQ(got, c.send ? std::optional<int>(7) : std::nullopt);
  }
}

// Many calls' worth of hand-overs where the send, the drop or the receiver's
// leaving races the receiver's wait from another thread: a lost wake-up
// hangs here, a missing lock shows under ThreadSanitizer, and a value lost
// or freed twice shows in the token's count.
TEST_F(ReplyOnce, SurvivesManyCrossThreadHandOffs) {
  auto token = std::make_shared<int>(0);
  const int received = run([](asio::thread_pool& pool, std::shared_ptr<int> token) -> asio::awaitable<int> {
    int received = 0;
    for (int i = 0; i < 20000; ++i) {
      auto [tx, rx] = make_reply_once<std::shared_ptr<int>>();
      const int way = i % 3;
      asio::post(pool, [tx = std::move(tx), token, way]() mutable {
        if (way != 1) tx.send(token);  // way 1: dropped unsent
      });
      if (way == 2) {
        rx.close();  // leaves while the send may be under way
        continue;
      }
      auto got = co_await rx.recv();
      if (way == 0) {
        EXPECT_TRUE(got && *got == token);
        ++received;
      } else {
        EXPECT_FALSE(got);
      }
    }
    co_return received;
  }(pool_, token));
  EXPECT_EQ(received, 6667);
  pool_.join();
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace ze::runtime
