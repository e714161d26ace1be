// What a streaming call task hands its caller besides the reply: decoded
// items and raw byte chunks, each through a bounded channel of 32, and the
// client-to-server lanes the caller fills.
//
// Items and chunks never carry an error: a failed call reaches its caller
// through its one-shot reply slots, and its channels simply end. A byte
// channel's end says whether the data is complete, since a byte consumer
// (a forwarded TCP connection, a file read) must not take a broken call's
// truncated bytes for all of them.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "rpc_transport/errors.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"

namespace ze::rpc_transport::streaming {

using Chunk = std::vector<std::uint8_t>;

// One item of a client-to-server lane: bytes that travel as one frame. A
// caller that gives its data up does so out of band (IngressAbandon), never
// as an item behind the ones still queued.
using LaneItem = Chunk;

// A role a call does not have (no preflight, no byte lane, ...).
struct Absent {};
inline constexpr int kNoLane = -1;

// A client-to-server lane: bounded at 32 items.
std::pair<runtime::Sender<LaneItem>, runtime::Receiver<LaneItem>> lane_channel();

// Sent through a byte channel's end signal when the call ended cleanly:
// the server ended the stream after the call's reply.
struct CleanEnd {};

// The task's end of a byte channel.
struct ByteSink {
  runtime::Sender<Chunk> chunks;
  runtime::OneshotSender<CleanEnd> clean;
  explicit operator bool() const { return static_cast<bool>(chunks); }
};

// The caller's end. Once `chunks` has ended, `complete()` tells a clean end
// from a broken one (a failed call, or a task that was dropped).
struct ByteSource {
  runtime::Receiver<Chunk> chunks;
  runtime::OneshotReceiver<CleanEnd> clean;
  bool complete() { return clean.try_recv().has_value(); }
};

std::pair<ByteSink, ByteSource> byte_channel();

// Decodes one item (version byte, then the message, no decode limit beyond
// nesting; errors under the item type's full name) and sends it, waiting for
// room. An absent sink takes the frame undecoded; a receiver that is gone
// empties the sink and fails the call.
template <class T>
boost::asio::awaitable<Result<void, StreamError>> deliver_item(runtime::Sender<T>& sink,
                                                              std::span<const std::uint8_t> payload) {
  if (!sink) co_return Result<void, StreamError>{};
  auto item = codec::decode_versioned_unbounded<T>(payload);
  if (!item) co_return fail(StreamError(stream_error::Decode{std::move(item).error()}));
  const bool sent = co_await sink.send(std::move(*item));
  if (!sent) {
    sink.reset();
    co_return fail(StreamError::protocol("yield receiver dropped"));
  }
  co_return Result<void, StreamError>{};
}

// One frame's payload as one chunk (an empty payload is an empty chunk).
boost::asio::awaitable<Result<void, StreamError>> deliver_bytes(ByteSink& sink, const Chunk& payload);

}  // namespace ze::rpc_transport::streaming
