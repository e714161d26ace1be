#include "runtime/handler_tail.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ze::runtime {
namespace {

struct Task final : TailTask {
  explicit Task(std::function<void()> f) : body(std::move(f)) {}
  void run_tail() override { body(); }
  std::function<void()> body;
};

// Deferred tasks run where the handler runs its tail, after the handler's
// own work and in the order they were deferred; what a task defers in turn
// is not taken (the tail is closed), so its caller posts it and it runs
// later, from the scheduler.
TEST(HandlerTail, DeferredTasksRunAtTheEndInOrderAndNeverReenter) {
  boost::asio::io_context io;
  std::vector<std::string> log;
  Task late([&] { log.push_back("late"); });
  Task second([&] { log.push_back("second"); });
  Task first([&] {
    log.push_back("first");
    if (!HandlerTail::defer(io, late)) boost::asio::post(io, [&] { late.run_tail(); });
  });
  boost::asio::post(io, [&] {
    HandlerTail tail(io);
    EXPECT_TRUE(HandlerTail::open_for(io));
    EXPECT_TRUE(HandlerTail::defer(io, first));
    EXPECT_TRUE(HandlerTail::defer(io, second));
    log.push_back("handler");
    tail.run();
    EXPECT_FALSE(HandlerTail::open_for(io));
    log.push_back("after tail");
  });
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"handler", "first", "second", "after tail", "late"}));
}

// Only a tail of the same io_context on this thread takes a task: with
// none open, or one of another io_context, the caller posts as before.
TEST(HandlerTail, OnlyTheOpenTailOfTheSameContextTakesATask) {
  boost::asio::io_context io, other;
  bool ran = false;
  Task task([&] { ran = true; });
  EXPECT_FALSE(HandlerTail::defer(io, task));
  {
    HandlerTail tail(other);
    EXPECT_FALSE(HandlerTail::defer(io, task));
    {
      HandlerTail inner(io);  // takes over until closed
      EXPECT_TRUE(HandlerTail::defer(io, task));
      inner.run();
    }
    EXPECT_TRUE(HandlerTail::open_for(other));
    EXPECT_FALSE(HandlerTail::open_for(io));
    tail.run();
  }
  EXPECT_TRUE(ran);
}

// A handler left by an exception before its tail ran still gets its
// deferred work done: the tail posts it.
TEST(HandlerTail, AnAbandonedTailPostsItsTasks) {
  boost::asio::io_context io;
  int runs = 0;
  Task task([&] { ++runs; });
  try {
    HandlerTail tail(io);
    ASSERT_TRUE(HandlerTail::defer(io, task));
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(HandlerTail::open_for(io));
  EXPECT_EQ(runs, 0);
  io.run();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace ze::runtime
