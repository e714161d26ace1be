/*
 * Drives pump_progress against a call faked by its channel ends, checking what reaches the
 * progress sink and what result comes back when the call replies, falls silent, is cancelled or
 * fails. FakeCall keeps the sending ends in the test while its receiving ends are moved into the
 * pump, and Recorder supplies the sink and keeps the step ids it was given. Each test runs on one
 * local io_context, so nothing moves until run_coro or an explicit poll drives it. The recorder
 * and the sending ends are read after that, to see what was delivered and which ends were let go.
 */
#include "sdk_core/machines/progress_pump.h"

#include <gtest/gtest.h>

#include <vector>

#include "rpc_types/ops/vm.h"
#include "run_coro.h"

namespace ze::core::machines {
namespace {

using namespace std::chrono_literals;
using Reply = rpc::ops::vm::start::Success;
using rpc_transport::CallResult;
namespace ev = rpc::ops::vm::progress;

ProgressEvent step(std::uint64_t id) { return ev::StepDone{id}; }

// std::get throws for an event of another type, so a test that uses Recorder's sink may push
// StepDone events only.
std::uint64_t step_of(const ProgressEvent& e) { return std::get<ev::StepDone>(e).step_id; }

Reply reply_named(std::string name) {
  Reply r;
  r.vm.name = std::move(name);
  return r;
}

// The two ends a call task holds, and the two its caller hands the pump.
struct FakeCall {
  runtime::Sender<ProgressEvent> events_tx;
  runtime::Receiver<ProgressEvent> events_rx;
  runtime::OneshotSender<CallResult<Reply>> reply_tx;
  runtime::OneshotReceiver<CallResult<Reply>> reply_rx;

  FakeCall() {
    auto [etx, erx] = runtime::make_channel<ProgressEvent>(runtime::kChannelCapacity);
    auto [rtx, rrx] = runtime::make_oneshot<CallResult<Reply>>();
    events_tx = std::move(etx);
    events_rx = std::move(erx);
    reply_tx = std::move(rtx);
    reply_rx = std::move(rrx);
  }
  // Nothing waits here, so a test can fill the queue before the io_context runs; the events pushed
  // must fit the channel's capacity. A failed ASSERT leaves only this function, not the test that
  // called it.
  void push(ProgressEvent e) { ASSERT_EQ(events_tx.try_send(e), runtime::TrySend::sent); }
  // The reply sits in two layers: the inner RpcResult can hold an rpc error instead, as the
  // failure test shows, and the CallResult wraps either.
  void answer(Reply r) { reply_tx.send(CallResult<Reply>(rpc::RpcResult<Reply>(std::move(r)))); }
};

struct Recorder {
  std::vector<std::uint64_t> steps;
  // The sink captures this, so the Recorder must stay in place and outlive every call of the sink.
  ProgressSink sink() {
    return [this](ProgressEvent e) { steps.push_back(step_of(e)); };
  }
};

TEST(ProgressPump, EventsQueuedBesideTheReplyAllGoFirstInOrder) {
  // Reply and events ready together, the event channel still open: no
  // event may be lost or come after the result.
  boost::asio::io_context io;
  FakeCall call;
  for (std::uint64_t i = 0; i < 20; ++i) call.push(step(i));
  call.answer(reply_named("web"));
  Recorder rec;
  auto result = testing::run_coro(io, pump_progress<Reply>(std::move(call.events_rx), std::move(call.reply_rx),
                                                           rec.sink(), nullptr, 50ms));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->vm.name, "web");
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 20; ++i) expected.push_back(i);
  // Comparing the whole list catches a lost, repeated or reordered event alike.
  EXPECT_EQ(rec.steps, expected);
}

TEST(ProgressPump, EventsInsideTheIdleLimitNeverStall) {
  boost::asio::io_context io;
  FakeCall call;
  Recorder rec;
  // One event every 30 ms for longer than twice the 100 ms limit.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // The eight gaps add up to 240 ms, yet each is only 30 ms. A timer that was not restarted
        // by each event would run out at 100 ms, after the third one.
        for (std::uint64_t i = 0; i < 8; ++i) {
          co_await testing::sleep_for(30ms);
          co_await call.events_tx.send(step(i));
        }
        call.answer(reply_named("slow"));
      },
      boost::asio::detached);
  auto result = testing::run_coro(io, pump_progress<Reply>(std::move(call.events_rx), std::move(call.reply_rx),
                                                           rec.sink(), nullptr, 100ms));
  ASSERT_TRUE(result);
  EXPECT_EQ(rec.steps.size(), 8u);
}

TEST(ProgressPump, SilenceStallsAndEndsTheCall) {
  boost::asio::io_context io;
  FakeCall call;
  // One event goes first, so the stall is measured on a stream that had already delivered
  // something.
  call.push(step(1));
  Recorder rec;
  auto result = testing::run_coro(io, pump_progress<Reply>(std::move(call.events_rx), std::move(call.reply_rx),
                                                           rec.sink(), nullptr, 40ms));
  ASSERT_FALSE(result);
  // The 60s is fixed wording and does not follow the argument: the limit passed here is 40 ms.
  EXPECT_EQ(result.error().to_string(), "no vm.start progress for 60s; the progress stream stalled");
  EXPECT_EQ(result.error().error_code(), ErrorCode::vm_progress_stalled);
  EXPECT_EQ(rec.steps, std::vector<std::uint64_t>{1});
  // The aborted forwarder let go of the call's ends: the call task sees
  // nobody reading, and nothing sent later reaches the sink.
  EXPECT_TRUE(call.events_tx.is_closed());
  EXPECT_TRUE(call.reply_tx.is_closed());
}

TEST(ProgressPump, ADroppedFlowLeavesTheCallRunningToItsReply) {
  boost::asio::io_context io;
  FakeCall call;
  auto cancel = std::make_shared<CallCancel>();
  // The watch is filled inside the coroutine but kept out here, so it lasts until the test ends
  // instead of dying with the coroutine's frame.
  std::optional<CancelWatch> watch;
  Recorder rec;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // Cancelling at 10 ms is far inside the 1 s idle limit, so the pump ends by cancellation
        // and not by a stall.
        co_await testing::sleep_for(10ms);
        cancel->cancel();
      },
      boost::asio::detached);
  // The lambda is a coroutine called on the spot. Its closure is a temporary that lives until
  // run_coro returns, which covers each use of its captures.
  auto result = testing::run_coro(io, [&]() -> boost::asio::awaitable<Result<Reply, SdkError>> {
    watch.emplace(*cancel);
    co_return co_await pump_progress<Reply>(std::move(call.events_rx), std::move(call.reply_rx), rec.sink(),
                                            &*watch, 1s);
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error_code(), ErrorCode::cancelled);
  // The forwarder still reads: events are taken (and dropped), the reply
  // is still awaited, and only then are the call's ends let go.
  EXPECT_FALSE(call.events_tx.is_closed());
  call.push(step(7));
  // A stopped io_context returns from poll at once, and the last poll in run_coro may have left it
  // stopped, hence the restart before each poll.
  io.restart();
  io.poll();
  EXPECT_FALSE(call.reply_tx.is_closed());
  call.answer(reply_named("late"));
  io.restart();
  io.poll();
  EXPECT_TRUE(call.events_tx.is_closed());
  // Step 7 was taken from the channel after the cancellation but must not have reached the sink.
  EXPECT_TRUE(rec.steps.empty());
}

TEST(ProgressPump, FailuresOfTheCallPassThrough) {
  {
    boost::asio::io_context io;
    FakeCall call;
    // An rpc error inside a delivered reply must surface as sdk_error::Rpc. No event is pushed in
    // either case, so the empty sink is not called.
    call.reply_tx.send(CallResult<Reply>(rpc::RpcResult<Reply>(fail(rpc::error::Error(rpc::error::NotFound{})))));
    auto result = testing::run_coro(io, pump_progress<Reply>(std::move(call.events_rx), std::move(call.reply_rx),
                                                             ProgressSink{}, nullptr, 1s));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().as<sdk_error::Rpc>());
  }
  {
    // The call task went away without a reply.
    boost::asio::io_context io;
    FakeCall call;
    // Assigning an empty sender destroys the real one, so the receiver resolves without a value.
    // The events sender stays open, which leaves the reply end as the only source of the failure.
    call.reply_tx = {};
    auto result = testing::run_coro(io, pump_progress<Reply>(std::move(call.events_rx), std::move(call.reply_rx),
                                                             ProgressSink{}, nullptr, 1s));
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().as<sdk_error::Frame>());
    EXPECT_NE(result.error().chain().find("reply resolved without a value"), std::string::npos);
  }
}

}  // namespace
}  // namespace ze::core::machines
