// The task that runs one attempt of one operation over one stream: open the
// stream with the handshake, read lane frames until the stream ends, decode
// the reply and hand it to the caller through a one-shot channel.
//
// One generic task, made concrete per success type. The task never retries.
// A caller that gives the call up says so through the call's CallAbandon:
// the task then lets its stream go at once instead of waiting for a reply
// that would find nobody.
//
// Once the reply is delivered the call only reads on for trace frames and
// the stream's end, and a peer that never ends the stream must not hold it
// (a stream of the session's limit, and the session) for good: the call
// waits at most the client's finished-call wait for each frame, and reads
// on no longer than its total bound however often frames come, then stops
// the receive half and ends; it lets go at once when its client is
// dropped.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc_transport/client/call_abandon.h"
#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/client/phases.h"
#include "rpc_transport/datagram.h"
#include "rpc_transport/lane_frame.h"
#include "rpc_types/result.h"
#include "runtime/oneshot.h"
#include "runtime/reply_once.h"

namespace ze::rpc_transport {

// What one reply frame gives the caller: the decoded reply (success or the
// platform's error), or the stream error that ended the call.
template <class S>
using CallResult = Result<rpc::RpcResult<S>, StreamError>;

// What the caller hands a call task.
struct CallInputs {
  std::shared_ptr<const TransportHandle> transport;
  std::string method;
  AttemptHeaders headers;
  std::vector<std::uint8_t> body;  // version byte and request message
  std::shared_ptr<tracing::Span> span;
  // Null for a call its caller never gives up before the reply. Given up
  // before its open message is written, the call sends nothing; once it is
  // written, the call lets its stream go at once, whether the open reply
  // has come or not.
  std::shared_ptr<CallAbandon> abandon;
};

// The task's end of the reply channel, and the server trace id it learns.
template <class S>
struct ReplySlot {
  runtime::ReplyOnceSender<CallResult<S>> sender;
  std::optional<std::string> server_trace_id;

  // Sends a failure if nothing was sent yet; a receiver that is gone is fine.
  void fail_with(StreamError error) {
    if (sender) sender.send(fail(std::move(error)));
  }
};

namespace detail {

// Steps shared by every call task: open, datagram flow check, half-close.
// On failure the error has been sent and nothing is left to record.
struct OpenedCall {
  OpenedStream stream;
  CallPhases phases;
};

// `lane_out` receives the registered datagram lane when the caller keeps it
// (the UDP forward); every other call releases it at once. `finish_send`
// half-closes the stream right after the open: calls whose data travelled
// in the open message have nothing more to send.
boost::asio::awaitable<Result<OpenedCall, StreamError>> open_call(CallInputs& inputs,
                                                                 std::chrono::steady_clock::time_point start,
                                                                 std::optional<DatagramLane>* lane_out,
                                                                 bool finish_send);

// The steps of open_call after the stream open, for a task that awaits
// open_rpc_stream itself (one coroutine frame fewer per call).
Result<OpenedCall, StreamError> opened_call(CallInputs& inputs, Result<OpenedStream, TransportError> opened,
                                            std::chrono::steady_clock::time_point start,
                                            std::optional<DatagramLane>* lane_out, bool finish_send);

// Delivers a reply frame's payload into a one-shot sender (a
// runtime::ReplyOnceSender or runtime::OneshotSender of CallResult<S>):
// decode, then take the sender. Decoding comes first, so an undecodable
// second reply fails with its decode error.
template <class S, class Sender>
Result<void, StreamError> deliver_reply(Sender& slot, std::span<const std::uint8_t> payload) {
  // Version errors come back without a path, body errors under the reply
  // type's full name.
  auto decoded = rpc::decode_result<S>(payload);
  if (!decoded) return fail(StreamError(stream_error::Decode{std::move(decoded).error()}));
  if (!slot) return fail(StreamError::protocol("reply received more than one frame"));
  auto sender = std::move(slot);
  slot = {};
  if (!sender.send(CallResult<S>(std::move(*decoded)))) return fail(StreamError::protocol("reply receiver dropped"));
  return {};
}

// The bounds of a call reading on past its final reply: each frame is
// waited for at most `each_frame`, and nothing is read after `until`, so a
// peer that trickles frames holds the call no longer than one that sends
// none.
struct ReadOn {
  std::chrono::nanoseconds each_frame{};
  std::chrono::steady_clock::time_point until{};

  // The deadline of the wait for the next frame, from now.
  quic::Deadline next_deadline() const { return std::min(std::chrono::steady_clock::now() + each_frame, until); }
  // Checked after every frame: one that was already buffered costs no wait,
  // so the deadline alone would not stop a peer that keeps sending.
  bool over() const { return std::chrono::steady_clock::now() >= until; }
};

// A call past its final reply that must wait for its next frame starts
// reading on: its CallAbandon (`inputs.abandon`, attached to its stream) is
// made known to its client, which lets it go when the client is dropped,
// and the call gives back its copy of the transport so that the drop can
// happen. Returns the read-on's bounds, counted from now.
ReadOn read_on_without_client(CallInputs& inputs);

// The same for a plain call, which gets a CallAbandon of its own first when
// its caller gave none, attached to `send` and `recv` through `attachment`.
ReadOn start_reading_on(CallInputs& inputs, std::optional<AbandonAttachment>& attachment, quic::SendStream& send,
                        quic::RecvStream& recv);

template <class S>
Result<void, StreamError> deliver_reply(ReplySlot<S>& slot, std::span<const std::uint8_t> payload) {
  return deliver_reply<S>(slot.sender, payload);
}

// Hands one lane frame (or the read's error) of a plain call to its slot:
// the reply on lane 0, server trace events on lane 255. False once the
// call has ended, its stream error (when no reply came first) sent.
template <class S>
bool take_call_frame(ReplySlot<S>& slot, Result<LaneFrameView, StreamError>& frame) {
  Result<void, StreamError> handled;
  if (!frame) {
    handled = fail(std::move(frame).error());
  } else if (frame->lane == 0) {
    handled = deliver_reply(slot, frame->payload);
  } else if (frame->lane == kTraceLane) {
    handled = handle_trace_frame(slot.server_trace_id, frame->payload);
  } else {
    handled = fail(StreamError::protocol("unexpected lane for reply: " + std::to_string(frame->lane)));
  }
  if (handled) return true;
  slot.fail_with(std::move(handled).error());
  return false;
}

}  // namespace detail

// The plain task: the reply on lane 0, server trace events on lane 255.
// What it does between its awaits is in plain functions: a value the task
// names lives in its coroutine frame for the whole call, and a frame kept
// under a kilobyte is recycled by the worker instead of allocated anew.
template <class S>
boost::asio::awaitable<void> rpc_call_task(CallInputs inputs, ReplySlot<S> slot) {
  const auto start = std::chrono::steady_clock::now();
  // Given up before it started: nothing is sent, not even a stream opened.
  if (inputs.abandon && inputs.abandon->abandoned()) co_return;
  auto stream = co_await open_rpc_stream(*inputs.transport, inputs.method, std::move(inputs.headers),
                                         std::move(inputs.body), inputs.abandon.get());
  auto opened = detail::opened_call(inputs, std::move(stream), start, nullptr, true);
  if (!opened) {
    slot.fail_with(std::move(opened).error());
    co_return;
  }
  // Given up while the stream opened: the open let it go, or it goes now,
  // unread. The open is over, so its phases are recorded as at every other
  // end.
  std::optional<AbandonAttachment> attachment;
  attachment.emplace(inputs.abandon.get(), opened->stream.send, opened->stream.recv);
  if (!attachment->attached()) {
    record_call_phases(*inputs.span, opened->phases);
    co_return;
  }
  const std::size_t max_frame_len = inputs.transport->client.max_frame_len();
  bool reading_on = false;  // past the reply, with a frame to wait for or taken
  detail::ReadOn read_on;
  const auto begin_read_on = [&] {
    if (reading_on) return;
    read_on = detail::start_reading_on(inputs, attachment, opened->stream.send, opened->stream.recv);
    reading_on = true;
  };
  for (;;) {
    // The reply and the stream's end mostly come in the open reply's packet:
    // taken from the buffer, they cost no coroutine. Each frame is done with
    // before the next read, so their payloads are lent by the stream.
    auto ready = try_read_lane_frame_view(opened->stream.recv, max_frame_len);
    if (!ready) {
      quic::Deadline deadline = quic::kNoDeadline;
      if (!slot.sender) {
        begin_read_on();
        deadline = read_on.next_deadline();
      }
      auto awaited = co_await read_lane_frame_view(opened->stream.recv, max_frame_len, deadline);
      ready.emplace(std::move(awaited));
    }
    const bool past_reply = !slot.sender;
    if (!detail::take_call_frame(slot, *ready)) break;
    // A frame after the reply that was already buffered cost no wait: the
    // read-on starts with it all the same, so that a peer that keeps a frame
    // always waiting meets the bound too.
    if (past_reply) begin_read_on();
    if (reading_on && read_on.over()) break;
  }
  // A call that read on past its reply and ended before the stream did (its
  // wait over, its client dropped) asks the peer to stop sending; after the
  // stream's end this sends nothing.
  if (reading_on) opened->stream.recv.stop(0);
  record_call_phases(*inputs.span, opened->phases);
}

}  // namespace ze::rpc_transport
