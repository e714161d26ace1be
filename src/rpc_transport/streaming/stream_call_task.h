// The call task of every streaming operation: one generic task over a call
// shape (see context.h), instantiated once per operation.
//
// Beside the steps of the plain task it hands items and byte chunks to its
// sinks, delivers one or two replies to their one-shot slots, passes the
// stream's send half to an ingress writer when the caller sends data, and
// joins a UDP forward's datagram flow. It reads one frame at a time and
// delivers it before reading the next, so a consumer that does not read
// holds the server back through flow control.
//
// Ends: every failure, the end of the stream included, goes through
// fail_call_context. The caller going away (its item receiver dropped, its
// UDP forward closed, or, for a call with neither, its reply receiver
// dropped before the reply) lets the stream go at once: the server is asked
// to stop sending, and data the call was sending is given up, reset even
// once its end was written, unless the peer has acknowledged all of it.
// That holds from the moment the request is written, the open reply awaited
// included (a forward's caller gone during the open drops its reply's
// receiver), until the final reply: a caller that goes after it gives
// nothing up.
// A call whose data was still being written is reset too when it ends with
// anything but a clean end; its writers learn that nothing more can go, as
// they do when the server stops the send half or the session closes.
//
// A session (a call with an output of bytes and an input: a port forward, a
// shell) has two halves. Its output's receiver gone ends the output alone:
// what arrives after is read and discarded (a shell's events still go to
// their task), and the input goes on whole. Once the input has settled,
// nothing able to go any more, the call ends at once; delivered (its end
// written, every byte and the end acknowledged), the call first reads on
// and discards until the far side ends its stream, which says the service
// behind it read to our end, or until kFarEndWait has passed since our end
// was acknowledged. The transport may never report that acknowledgement
// (quic/connection.cc), so the read-on also ends kUnreportedEndWait after
// our end was written and every byte before it acknowledged, whichever
// comes first; ended that way, the input does not count as delivered and
// its end is still owed. Only then is the receive half stopped, and the
// call ends with nothing reset. While it reads on, the far side's end is
// owed like our own bytes (quic/drain.h): the session stays, the process's
// exit and the close of a session nobody holds wait for it within their
// bounds.
#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "rpc_transport/client/call_task.h"
#include "rpc_transport/streaming/context.h"
#include "rpc_transport/streaming/frame_pump.h"
#include "rpc_transport/streaming/ingress.h"
#include "runtime/oneshot.h"

namespace ze::rpc_transport::streaming {

namespace detail {

// A note on the coroutines of this layer (here, in the sinks, the ingress,
// byte-lane and datagram tasks): every awaited result is named before it is
// tested, and a value handed to a coroutine's by-value parameter is named
// first. g++ 12 miscompiles both a co_await inside an if condition (the
// frame resumes in a state it never reached) and a temporary bound to such
// a parameter (it is destroyed twice).
template <class Shape>
boost::asio::awaitable<Result<void, StreamError>> dispatch_frame(TaskContext<Shape>& context, const LaneFrame& frame) {
  const int lane = frame.lane;
  if (frame.lane == kTraceLane) co_return handle_trace_frame(context.server_trace, frame.payload);
  if constexpr (kHasReply<Shape>) {
    if (lane == Shape::kReplyLane) {
      co_return rpc_transport::detail::deliver_reply<typename Shape::Reply>(context.reply, frame.payload);
    }
  }
  if constexpr (kHasPreflight<Shape>) {
    if (lane == Shape::kPreflightLane) {
      co_return rpc_transport::detail::deliver_reply<typename Shape::Preflight>(context.preflight, frame.payload);
    }
  }
  if constexpr (kHasItems<Shape>) {
    if (lane == Shape::kItemLane) {
      auto delivered = co_await deliver_item(context.items, frame.payload);
      co_return delivered;
    }
  }
  if constexpr (kHasBytes<Shape>) {
    if (lane == Shape::kBytesLane) {
      auto delivered = co_await deliver_bytes(context.bytes, frame.payload);
      // A session's output whose receiver has gone is read and discarded.
      if constexpr (kHasIngress<Shape>) {
        if (!delivered) co_return Result<void, StreamError>{};
      }
      co_return delivered;
    }
  }
  co_return fail(StreamError::protocol(std::string(Shape::kUnexpectedLane) + std::to_string(frame.lane)));
}

// What the frame loop watches besides the stream: the item sink's receiver
// (a caller that stops reading items has given up the call), a UDP
// forward's closing, or a session's output receiver. Shapes with none of
// them read frames straight from the stream; their caller, and a session's
// without items, gives up by dropping the reply's receiver before the reply
// (see watch_caller_gone).
template <class Shape>
constexpr bool kSessionOutput = kHasBytes<Shape> && kHasIngress<Shape>;
template <class Shape>
constexpr bool kWatched = kHasItems<Shape> || Shape::kDatagramFlow || kSessionOutput<Shape>;

// How a call's send half settled: delivered (every byte and the end
// acknowledged) or not, and when.
struct InputSettled {
  bool delivered = false;
  std::chrono::steady_clock::time_point at;
};

// How long a session that nothing reads any more reads on for the far
// side's end, from the acknowledgement of our own end. What the far side
// sends meanwhile does not extend it.
inline constexpr std::chrono::milliseconds kFarEndWait{2000};

// How long such a session reads on at most from the moment its end was
// written and every byte before it acknowledged, for an end whose
// acknowledgement the transport never reports. Long enough that an end
// resent after a loss is heard of first, short of holding the session for
// good.
inline constexpr std::chrono::milliseconds kUnreportedEndWait{30000};

// kUnreportedEndWait, unless a test set another. Any thread.
std::chrono::nanoseconds unreported_end_wait();

// The DEBUG event of a read-on that ended at kUnreportedEndWait: stream
// `stream`'s end is not known to be acknowledged.
void log_end_unreported(std::int64_t stream);

// When a call's end was written and every byte before it acknowledged.
using BytesAcked = std::chrono::steady_clock::time_point;

// What a watched shape's frame loop waits for besides the next frame: its
// caller gone, and for a session, its output's receiver gone, then (the
// output released) its input settled, and every byte of it acknowledged
// after its end. Each of the two is watched until it is taken; then only
// the caller is, and the read-on's deadline.
template <class Shape>
class LoopWatch {
 public:
  LoopWatch(TaskContext<Shape>& context, runtime::OneshotReceiver<InputSettled>* settled,
            runtime::OneshotReceiver<BytesAcked>* bytes_acked)
      : context_(context), settled_(settled), bytes_acked_(bytes_acked) {}

  bool caller_gone() const {
    if constexpr (kHasItems<Shape>) {
      return !context_.items || context_.items.closed_watch().ready();
    } else if constexpr (Shape::kDatagramFlow) {
      return context_.flow.closed.ready();
    } else {
      return false;
    }
  }
  // Until the loop releases the output (drops its sink), whether its
  // receiver is gone.
  bool output_gone() const {
    if constexpr (kSessionOutput<Shape>) {
      return !context_.bytes || context_.bytes.chunks.closed_watch().ready();
    } else {
      return false;
    }
  }
  bool input_settled() const { return settled_ == nullptr || !*settled_ || settled_->ready(); }
  // How the input settled, once input_settled(); taken once, and from then
  // on the settlement is not watched. A half that settled without a word
  // counts as not delivered.
  InputSettled take_settlement() {
    std::optional<InputSettled> settled;
    if (settled_ != nullptr && *settled_) settled = settled_->try_recv();
    settlement_taken_ = true;
    return settled.value_or(InputSettled{false, std::chrono::steady_clock::now()});
  }
  // When the input's end was written and every byte before it acknowledged,
  // once that came; taken once, and from then on not watched. Nothing while
  // it has not come, or when the half settled undelivered first.
  std::optional<BytesAcked> take_bytes_acked() {
    if (!bytes_acked_pending() || !bytes_acked_->ready()) return std::nullopt;
    bytes_acked_taken_ = true;
    return bytes_acked_->try_recv();
  }

  bool ready() const {
    if (caller_gone()) return true;
    if constexpr (kSessionOutput<Shape>) {
      if (context_.bytes) return output_gone();
      return (!settlement_taken_ && input_settled()) || (bytes_acked_pending() && bytes_acked_->ready());
    } else {
      return false;
    }
  }
  void watch(const std::shared_ptr<runtime::Waker>& waker) {
    if constexpr (kHasItems<Shape>) {
      if (context_.items) context_.items.closed_watch().watch(waker);
    } else if constexpr (Shape::kDatagramFlow) {
      context_.flow.closed.watch(waker);
    }
    if constexpr (kSessionOutput<Shape>) {
      if (context_.bytes) {
        context_.bytes.chunks.closed_watch().watch(waker);
      } else {
        if (!settlement_taken_ && settled_ && *settled_) settled_->watch(waker);
        if (bytes_acked_pending()) bytes_acked_->watch(waker);
      }
    }
  }

 private:
  bool bytes_acked_pending() const { return !bytes_acked_taken_ && bytes_acked_ != nullptr && *bytes_acked_; }

  TaskContext<Shape>& context_;
  runtime::OneshotReceiver<InputSettled>* settled_;
  runtime::OneshotReceiver<BytesAcked>* bytes_acked_;
  bool settlement_taken_ = false;
  bool bytes_acked_taken_ = false;
};

// Tells `ingress` once nothing more can go on `send` (its writes then fail
// at once, with the cause), and `settled` once the half has settled either
// way, and when.
inline void watch_send_settled(const quic::SendStream& send, runtime::OneshotSender<InputSettled> settled,
                               std::shared_ptr<IngressAbandon> ingress) {
  auto slot = std::make_shared<runtime::OneshotSender<InputSettled>>(std::move(settled));
  send.when_settled([slot, ingress = std::move(ingress)](std::optional<quic::Error> lost) {
    if (lost) ingress->lost(lost->message);
    std::exchange(*slot, {}).send(InputSettled{!lost, std::chrono::steady_clock::now()});
  });
}

// Tells `acked` when `send`'s end was written and every byte before it
// acknowledged; drops it untold when the half settles undelivered first.
inline void watch_bytes_acked(const quic::SendStream& send, runtime::OneshotSender<BytesAcked> acked) {
  auto slot = std::make_shared<runtime::OneshotSender<BytesAcked>>(std::move(acked));
  send.when_bytes_acked([slot] { std::exchange(*slot, {}).send(std::chrono::steady_clock::now()); });
}

// Why nothing more can go once a call failed with `error`, for the writes
// that find it so.
inline std::string lost_cause(const StreamError& error) {
  if (const auto* io = error.as<stream_error::Io>()) return io->source.message;
  return error.to_string();
}

// Gives the call up (through `abandon`) once its caller has gone: the item
// receiver dropped for a shape with items, else the reply's receiver dropped
// unanswered. The wake runs on the task's executor, where the call's stream
// halves are used. A reply receiver dropped after the reply came wakes
// nothing (a port forward reads on after its reply). A watched shape's loop
// watches its caller itself; this covers its open.
template <class Shape>
void watch_caller_gone(TaskContext<Shape>& context, const boost::asio::any_io_executor& executor,
                       const std::shared_ptr<CallAbandon>& abandon) {
  if constexpr (kHasItems<Shape>) {
    // Senders waiting for room park on the same queue: a wake for room
    // (none comes before the first item) finds the receiver still there.
    auto watch = context.items.closed_watch();
    watch.watch(std::make_shared<runtime::Waker>(boost::asio::bind_executor(executor, [abandon, watch] {
      if (watch.ready()) abandon->abandon();
    })));
  } else {
    context.reply.watch_closed(std::make_shared<runtime::Waker>(
        boost::asio::bind_executor(executor, [abandon] { abandon->abandon(); })));
  }
}

// Whether every reply of the call has come: the final one, and a
// preflight before it. A call without a reply has none to wait for.
template <class Shape>
bool final_reply_in(const TaskContext<Shape>& context) {
  if constexpr (kHasReply<Shape>) {
    if constexpr (kHasPreflight<Shape>) {
      if (context.preflight) return false;
    }
    return !context.reply;
  } else {
    return false;
  }
}

// Whether the call's byte lane still has a receiver to carry data to.
template <class Shape>
bool byte_receiver_alive(const TaskContext<Shape>& context) {
  if constexpr (kHasBytes<Shape>) {
    return context.bytes && !context.bytes.chunks.closed_watch().ready();
  } else {
    return false;
  }
}

// Lets the call go (through `abandon`) once the receiver behind `watch`
// has gone. Senders waiting for room park on the same queue, so a wake for
// room watches again.
template <class T>
void let_go_when_closed(runtime::ClosedWatch<T> watch, const boost::asio::any_io_executor& executor,
                        std::shared_ptr<CallAbandon> abandon) {
  auto waker = std::make_shared<runtime::Waker>(boost::asio::bind_executor(executor, [watch, executor, abandon] {
    if (watch.ready()) {
      abandon->abandon();
    } else if (!abandon->abandoned()) {
      let_go_when_closed(watch, executor, abandon);
    }
  }));
  watch.watch(waker);
}

// Ends a call given up before its frames were read: the stream goes unread
// and what it was sending is reset.
template <class Shape>
void drop_given_up(TaskContext<Shape>& context, quic::SendStream& send, quic::RecvStream& recv) {
  send.reset(0);
  recv.stop(0);
  fail_call_context(context, StreamError::protocol("call given up by its caller"));
}

}  // namespace detail

// Tests only, which cannot wait 30 s: kUnreportedEndWait becomes `wait` for
// the read-ons bounded from now on; zero restores it. Any thread.
void set_unreported_end_wait_for_testing(std::chrono::nanoseconds wait);

template <class Shape>
boost::asio::awaitable<void> stream_call_task(CallInputs inputs, TaskContext<Shape> context) {
  const auto start = std::chrono::steady_clock::now();
  auto executor = co_await boost::asio::this_coro::executor;
  constexpr bool kSends = Shape::kIngressLanes > 0;

  // The caller's own handle when it has one (a call it may withdraw while
  // unsent), else one of the task's.
  if (!inputs.abandon) inputs.abandon = std::make_shared<CallAbandon>();
  const std::shared_ptr<CallAbandon> abandon = inputs.abandon;
  detail::watch_caller_gone(context, executor, abandon);
  if constexpr (kSends) {
    // Only a caller's input makes the stream owe the server anything, an
    // exit's wait included, from the moment the stream is ours: a write
    // handed over while the open reply is on its way is owed too. What
    // the writer still holds counts as owed.
    abandon->open_stop()->carry_input([ingress = std::weak_ptr<IngressAbandon>(context.ingress_abandon)] {
      const auto live = ingress.lock();
      return live ? live->held() : quic::HeldInput{};
    });
  }

  std::optional<DatagramLane> lane;
  auto opened = co_await rpc_transport::detail::open_call(inputs, start, Shape::kDatagramFlow ? &lane : nullptr,
                                                          !kSends);
  if (!opened) {
    fail_call_context(context, std::move(opened).error());
    co_return;
  }
  // Given up while the stream opened: nothing is joined or sent.
  if (abandon->abandoned()) {
    detail::drop_given_up(context, opened->stream.send, opened->stream.recv);
    record_call_phases(*inputs.span, opened->phases);
    co_return;
  }
  if constexpr (Shape::kDatagramFlow) {
    if (auto attached = udp_forward::attach_datagram_flow(context.flow, std::move(lane), executor); !attached) {
      fail_call_context(context, std::move(attached).error());
      record_call_phases(*inputs.span, opened->phases);
      co_return;
    }
  }
  std::shared_ptr<quic::SendStream> send;
  runtime::OneshotReceiver<detail::InputSettled> settled;  // the send half's, once it has settled
  runtime::OneshotReceiver<detail::BytesAcked> bytes_acked;  // a session's, bounding its read-on
  if constexpr (kSends) {
    send = std::make_shared<quic::SendStream>(std::move(opened->stream.send));
    auto [settled_tx, settled_rx] = runtime::make_oneshot<detail::InputSettled>();
    settled = std::move(settled_rx);
    detail::watch_send_settled(*send, std::move(settled_tx), context.ingress_abandon);
    if constexpr (detail::kSessionOutput<Shape>) {
      auto [acked_tx, acked_rx] = runtime::make_oneshot<detail::BytesAcked>();
      bytes_acked = std::move(acked_rx);
      detail::watch_bytes_acked(*send, std::move(acked_tx));
    }
    spawn_ingress_writer(executor, send, opened->stream.session, take_ingress_lanes(executor, context.lanes),
                         context.ingress_abandon, rpc_ingress_span(inputs.method, inputs.span.get()));
  }

  const std::size_t max_frame_len = inputs.transport->client.max_frame_len();
  // Tells the call's abandon handle once the final reply is in, so that a
  // let-go from then on gives none of the call's input up.
  bool reply_noted = false;
  const auto note_final_reply = [&] {
    if (reply_noted || !detail::final_reply_in(context)) return;
    abandon->final_reply_in();
    reply_noted = true;
  };
  std::optional<StreamError> ended;  // empty: the caller went away
  bool released = false;  // a session whose output went, its input settled (and heard out)
  // Runs while the receive half is still held: a failed call resets the
  // data it was sending before the server hears that we stopped reading.
  auto conclude = [&] {
    if (!ended) {
      // Given up before the final reply: what was sent is not all the data,
      // its end written or not. After it (a caller done with the items of a
      // call that succeeded) nothing is given up.
      if (send) {
        if (detail::final_reply_in(context)) {
          send->reset(0);
        } else {
          send->give_up(0);
        }
      }
      return;
    }
    if (send && !released && !ended_cleanly(context, *ended)) {
      if constexpr (kSends) context.ingress_abandon->lost(detail::lost_cause(*ended));
      send->reset(0);
    }
    fail_call_context(context, std::move(*ended));
  };
  if constexpr (detail::kWatched<Shape>) {
    FramePump pump(executor, std::move(opened->stream.recv), max_frame_len);
    // A session's caller gives up by dropping its reply's receiver before
    // the reply; that reaches the stream through the attachment.
    std::optional<AbandonAttachment> attachment;
    if constexpr (!kHasItems<Shape> && !Shape::kDatagramFlow) {
      attachment.emplace(abandon.get(), send ? *send : opened->stream.send, pump.recv());
      if (!attachment->attached()) {
        detail::drop_given_up(context, send ? *send : opened->stream.send, pump.recv());
        record_call_phases(*inputs.span, opened->phases);
        co_return;
      }
    }
    detail::LoopWatch<Shape> watch(context, kSends ? &settled : nullptr, kSends ? &bytes_acked : nullptr);
    // Set once a session nothing reads any more has its input delivered, or
    // every byte of it acknowledged after its end: when its read-on for the
    // far side's end is over.
    std::optional<std::chrono::steady_clock::time_point> read_on_until;
    bool end_acked = false;       // the input delivered, its end acknowledged
    bool end_unreported = false;  // the read-on ended at that bound, the end unacknowledged
    // Whether a session is done with: its output gone, and its input lost,
    // or delivered or its bytes acknowledged and the read-on over. Asked
    // after every frame as well as when the watch fires: the loop serves a
    // waiting frame before its watch, so against a far side that keeps
    // sending the watch alone may never be seen.
    auto session_over = [&] {
      if constexpr (detail::kSessionOutput<Shape>) {
        // The output went: what comes is discarded from now on.
        if (context.bytes && watch.output_gone()) context.bytes = ByteSink{};
        if (context.bytes) return false;
        const auto no_later = [&](std::chrono::steady_clock::time_point at) {
          read_on_until = read_on_until ? std::min(*read_on_until, at) : at;
        };
        if (!end_acked && watch.input_settled()) {
          const detail::InputSettled input = watch.take_settlement();
          if (!input.delivered) return true;
          end_acked = true;
          no_later(input.at + detail::kFarEndWait);
        }
        if (const auto acked = watch.take_bytes_acked()) no_later(*acked + detail::unreported_end_wait());
        if (!read_on_until || std::chrono::steady_clock::now() < *read_on_until) return false;
        end_unreported = !end_acked;
        return true;
      } else {
        return false;
      }
    };
    for (;;) {
      auto frame = co_await pump.next(watch, read_on_until);
      if (!frame) {
        if (watch.caller_gone()) break;
        if (session_over()) {
          ended = StreamError::protocol("bytes receiver dropped");
          released = true;
          break;
        }
        continue;
      }
      if (!*frame) {
        ended = std::move(*frame).error();
        break;
      }
      auto handled = co_await detail::dispatch_frame(context, **frame);
      if (!handled) {
        ended = std::move(handled).error();
        break;
      }
      note_final_reply();
      if (session_over()) {
        ended = StreamError::protocol("bytes receiver dropped");
        released = true;
        break;
      }
    }
    if (end_unreported && send) detail::log_end_unreported(send->id());
    conclude();
  } else {
    // A reply receiver dropped from here on stops the read below and
    // resets what is being sent; dropped already, the call goes unread.
    const AbandonAttachment attachment(abandon.get(), send ? *send : opened->stream.send, opened->stream.recv);
    if (!attachment.attached()) {
      detail::drop_given_up(context, send ? *send : opened->stream.send, opened->stream.recv);
      record_call_phases(*inputs.span, opened->phases);
      co_return;
    }
    // Past its final reply a call reads on for trace frames and the end.
    // While its byte lane's receiver lives it may still want data, so the
    // call waits as long as the stream lasts, and is let go at once when
    // that receiver goes; with nobody to take data it waits at most the
    // client's finished-call wait for each frame, and reads on no longer
    // than the total bound however often frames come.
    bool reading_on = false;
    [[maybe_unused]] bool watching_bytes = false;
    rpc_transport::detail::ReadOn read_on;
    const auto begin_read_on = [&] {
      if (reading_on) return;
      read_on = rpc_transport::detail::read_on_without_client(inputs);
      reading_on = true;
    };
    for (;;) {
      auto ready = try_read_lane_frame(opened->stream.recv, max_frame_len);
      if (!ready) {
        quic::Deadline deadline = quic::kNoDeadline;
        if (!reading_on && detail::final_reply_in(context)) {
          if (!detail::byte_receiver_alive(context)) {
            begin_read_on();
          } else if constexpr (kHasBytes<Shape>) {
            if (!watching_bytes) {
              detail::let_go_when_closed(context.bytes.chunks.closed_watch(), executor, abandon);
              watching_bytes = true;
            }
          }
        }
        if (reading_on) deadline = read_on.next_deadline();
        auto awaited = co_await read_lane_frame(opened->stream.recv, max_frame_len, deadline);
        ready.emplace(std::move(awaited));
      }
      auto& frame = *ready;
      if (!frame) {
        ended = std::move(frame).error();
        break;
      }
      const bool past_reply = detail::final_reply_in(context);
      auto handled = co_await detail::dispatch_frame(context, *frame);
      if (!handled) {
        ended = std::move(handled).error();
        break;
      }
      note_final_reply();
      // A frame after the final reply that was already buffered cost no
      // wait: the read-on starts with it all the same, so that a peer that
      // keeps a frame always waiting meets the bound too.
      if (past_reply && !detail::byte_receiver_alive(context)) begin_read_on();
      if (reading_on && read_on.over()) {
        ended = StreamError::io(IoError::Kind::other, "a finished call read on for as long as it may");
        break;
      }
    }
    conclude();
    // Ended before the stream did (its wait over, its client dropped): the
    // peer is asked to stop sending; after the stream's end nothing is sent.
    if (reading_on) opened->stream.recv.stop(0);
  }
  record_call_phases(*inputs.span, opened->phases);
}

}  // namespace ze::rpc_transport::streaming
