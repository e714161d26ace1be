#include "sdk_core/cancel_watch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "runtime/select.h"

namespace ze::core {
namespace {

TEST(CancelWatch, OnlyACancelWakesIt) {
  auto cancel = std::make_shared<CallCancel>();
  CancelWatch watch(*cancel);
  EXPECT_FALSE(watch.cancelled());
  EXPECT_FALSE(watch.receiver().ready());
  cancel->cancel();
  EXPECT_TRUE(watch.cancelled());
  EXPECT_TRUE(watch.receiver().ready());
  cancel->cancel();  // a second request changes nothing
  EXPECT_TRUE(watch.cancelled());
}

TEST(CancelWatch, ACancelBeforeTheWatchCounts) {
  CallCancel cancel;
  cancel.cancel();
  CancelWatch watch(cancel);
  EXPECT_TRUE(watch.cancelled());
}

// A cancel marked on the caller's thread is seen at once, before the
// runtime has run it, by a watch made before the mark or after it; the
// select wakes only when it runs, and the watch outlives the request.
TEST(CancelWatch, AMarkedCancelIsSeenBeforeItRuns) {
  for (const bool watch_first : {true, false}) {
    SCOPED_TRACE(watch_first ? "watch, then mark" : "mark, then watch");
    auto cancel = std::make_unique<CallCancel>();
    std::optional<CancelWatch> watch;
    if (watch_first) watch.emplace(*cancel);
    cancel->mark_requested();
    if (!watch_first) watch.emplace(*cancel);
    EXPECT_TRUE(watch->cancelled());
    EXPECT_TRUE(cancel->cancelled());
    EXPECT_FALSE(watch->receiver().ready());
    cancel->cancel();
    EXPECT_TRUE(watch->receiver().ready());
    cancel.reset();
    EXPECT_TRUE(watch->cancelled());
  }
}

TEST(CancelWatch, ACancellationDroppedUnusedIsNoCancel) {
  // The caller's side goes away without cancelling (the call finished):
  // its hold on the watch's state goes with it.
  auto cancel = std::make_unique<CallCancel>();
  CancelWatch watch(*cancel);
  cancel.reset();
  EXPECT_FALSE(watch.cancelled());
}

// The cancel comes from another thread (the binding posts it to a runtime
// worker other than the call's) while a select waits on the watch.
TEST(CancelWatch, ACancelFromAnotherThreadWakesASelectOnIt) {
  using namespace std::chrono_literals;
  boost::asio::thread_pool pool(2);
  auto cancel = std::make_shared<CallCancel>();
  CancelWatch watch(*cancel);
  auto woken = boost::asio::co_spawn(pool, runtime::first_ready(std::nullopt, watch.receiver()), boost::asio::use_future);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(10ms);
    cancel->cancel();
  });
  canceller.join();
  EXPECT_EQ(woken.get(), 0u);
  EXPECT_TRUE(watch.cancelled());
  pool.join();
}

// What waits on a cancel runs at a cancel that comes while the watch lives
// (while its call's body runs), on the executor given; never for a call
// that ends uncancelled, nor for a cancel that comes after its body.
TEST(CancelWatch, WhatWaitsOnACancelRunsOnlyAtOne) {
  enum class End { cancelled, finished, cancelled_after };
  for (const End end : {End::cancelled, End::finished, End::cancelled_after}) {
    SCOPED_TRACE(static_cast<int>(end));
    boost::asio::io_context io;
    auto cancel = std::make_unique<CallCancel>();
    int ran = 0;
    {
      CancelWatch watch(*cancel);
      watch.on_cancel(io.get_executor(), [&ran] { ++ran; });
      if (end == End::cancelled) {
        cancel->cancel();
        EXPECT_EQ(ran, 0);  // not inline: on the executor
        io.run();
      }
    }
    if (end == End::cancelled_after) cancel->cancel();
    cancel.reset();
    io.restart();
    io.run();
    EXPECT_EQ(ran, end == End::cancelled ? 1 : 0);
  }
}

// The probe a call task asks before it sends sees a cancel as soon as it
// is marked on the caller's thread, and answers no once the call's
// cancellation state is gone.
TEST(CancelWatch, TheProbeSeesAMarkedCancelAndOutlivesTheWatch) {
  auto cancel = std::make_unique<CallCancel>();
  std::optional<CancelWatch> watch(std::in_place, *cancel);
  const auto probe = watch->probe();
  EXPECT_FALSE(probe());
  cancel->mark_requested();
  EXPECT_TRUE(probe());
  watch.reset();
  EXPECT_TRUE(probe());  // the caller's side still holds the state
  cancel.reset();
  EXPECT_FALSE(probe());
}

TEST(CancelWatch, TheAbandonedOutcomeIsCancelled) {
  EXPECT_EQ(error_code(CancelWatch::abandoned()), ErrorCode::cancelled);
}

}  // namespace
}  // namespace ze::core
