/*
 * Turns a stream's length-prefixed reads into lane frames and builds outgoing ones. The four read
 * functions differ in whether they wait and whether the payload is owned or lent; all clamp the
 * limit the same way and end in lane_frame_of, so a given outcome looks the same to a call
 * whichever was used. handle_trace_frame takes the payload of a trace frame and keeps the call's
 * server trace id in a variable its caller owns.
 */
#include "rpc_transport/lane_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "codec/codec.h"
#include "rpc_transport/log_target.h"
#include "rpc_transport/stream_io.h"
#include "rpc_wire/trace_event.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {

namespace {

// The wire length is a u32, so a larger limit amounts to no limit. A bare cast would wrap instead:
// 4294967296 would become 0 and refuse every frame with a body.
std::uint32_t frame_limit(std::size_t max_frame_len) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(max_frame_len, UINT32_MAX));
}

// The one mapping from a stream's frame read to the call's view of it,
// whichever way the frame was read and its body handed out.
template <class Frame, class Body>
Result<Frame, StreamError> lane_frame_of(Result<Body, quic::FrameShortfall> read) {
  if (!read) {
    using Kind = quic::FrameShortfall::Kind;
    auto& shortfall = read.error();
    // An end before the four length bytes are in gives the same UnexpectedEof as an N = 0 frame,
    // so a caller sees one kind of end there; an end inside an announced body is an I/O error,
    // since part of a frame is missing.
    switch (shortfall.kind) {
      case Kind::end_in_length: return fail(StreamError(stream_error::UnexpectedEof{}));
      case Kind::too_large: return fail(StreamError(stream_error::TooLarge{shortfall.length}));
      case Kind::end_in_body:
        return fail(StreamError(stream_error::Io{IoError{IoError::Kind::unexpected_eof, "early eof"}}));
      case Kind::failed: break;
    }
    return fail(StreamError(stream_error::Io{io_error_from(shortfall.error)}));
  }
  // N = 0 ends the frames: the stream has nothing more for the call.
  if (read->empty()) return fail(StreamError(stream_error::UnexpectedEof{}));
  Frame frame;
  frame.lane = read->front();
  if constexpr (std::is_same_v<Body, quic::FrameView>) {
    // With N = 4 the body is the lane and three payload bytes; the view skips the first and still
    // points into the stream's buffer.
    frame.payload = read->subspan(1);
  } else {
    read->erase(read->begin());  // a short move, cheaper than a second buffer
    frame.payload = std::move(*read);
  }
  return frame;
}

}  // namespace

boost::asio::awaitable<Result<LaneFrame, StreamError>> read_lane_frame(quic::RecvStream& recv,
                                                                       std::size_t max_frame_len,
                                                                       quic::Deadline deadline) {
  auto read = co_await recv.read_frame(frame_limit(max_frame_len), deadline);
  co_return lane_frame_of<LaneFrame>(std::move(read));
}

std::optional<Result<LaneFrame, StreamError>> try_read_lane_frame(quic::RecvStream& recv,
                                                                  std::size_t max_frame_len) {
  auto read = recv.try_read_frame(frame_limit(max_frame_len));
  if (!read) return std::nullopt;
  return lane_frame_of<LaneFrame>(std::move(*read));
}

boost::asio::awaitable<Result<LaneFrameView, StreamError>> read_lane_frame_view(
    quic::RecvStream& recv, std::size_t max_frame_len, quic::Deadline deadline) {
  auto read = co_await recv.read_frame_view(frame_limit(max_frame_len), deadline);
  co_return lane_frame_of<LaneFrameView>(std::move(read));
}

std::optional<Result<LaneFrameView, StreamError>> try_read_lane_frame_view(quic::RecvStream& recv,
                                                                          std::size_t max_frame_len) {
  auto read = recv.try_read_frame_view(frame_limit(max_frame_len));
  if (!read) return std::nullopt;
  return lane_frame_of<LaneFrameView>(std::move(*read));
}

Result<std::vector<std::uint8_t>, StreamError> encode_lane_frame(std::uint8_t lane,
                                                                 std::span<const std::uint8_t> payload) {
  // N counts the lane byte too, so the longest payload is 0xFFFFFFFE bytes, giving N = 0xFFFFFFFF.
  // One byte more would wrap N to 0, which a reader takes for the end of the frames.
  if (payload.size() > 0xFFFFFFFEull) return fail(StreamError(stream_error::TooLarge{payload.size() + 1}));
  std::vector<std::uint8_t> out(payload.size() + 5);
  const auto n = static_cast<std::uint32_t>(payload.size() + 1);
  std::memcpy(out.data(), &n, 4);
  out[4] = lane;
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(out.data() + 5, payload.data(), payload.size());
  return out;
}

Result<void, StreamError> handle_trace_frame(std::optional<std::string>& server_trace_id,
                                             std::span<const std::uint8_t> payload) {
  auto event = codec::decode_versioned_unbounded<rpc_wire::TraceEvent>(payload);
  if (!event) return fail(StreamError(stream_error::Decode{std::move(event).error()}));
  if (auto* begin = std::get_if<rpc_wire::Begin>(&*event)) {
    // The event's id is moved out here, so the log below has to read it from server_trace_id.
    server_trace_id = std::move(begin->trace_id);
    // Every call gets one: the event's fields (a copy of the id) are built
    // only when a sink will read them.
    if (server_trace_id && tracing::enabled(tracing::Level::debug)) {
      tracing::event(tracing::Level::debug, kClientTarget, "server trace stream opened",
                     {{"server.trace_id", *server_trace_id}});
    }
  }
  return {};
}

}  // namespace ze::rpc_transport
