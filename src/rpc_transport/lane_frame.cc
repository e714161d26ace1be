#include "rpc_transport/lane_frame.h"

#include <cstring>

#include "codec/codec.h"
#include "rpc_transport/stream_io.h"
#include "rpc_wire/trace_event.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {

boost::asio::awaitable<Result<LaneFrame, StreamError>> read_lane_frame(quic::RecvStream& recv,
                                                                       std::size_t max_frame_len) {
  std::uint8_t length_bytes[4] = {};
  if (auto read = co_await read_exact(recv, length_bytes); !read) {
    if (read.error().error.kind == IoError::Kind::unexpected_eof) co_return fail(StreamError(stream_error::UnexpectedEof{}));
    co_return fail(StreamError(stream_error::Io{std::move(read).error().error}));
  }
  std::uint32_t length;
  std::memcpy(&length, length_bytes, 4);
  if (length == 0) co_return fail(StreamError(stream_error::UnexpectedEof{}));
  if (length > max_frame_len) co_return fail(StreamError(stream_error::TooLarge{length}));
  std::vector<std::uint8_t> body(length);
  if (auto read = co_await read_exact(recv, body); !read) {
    co_return fail(StreamError(stream_error::Io{std::move(read).error().error}));
  }
  LaneFrame frame;
  frame.lane = body[0];
  frame.payload.assign(body.begin() + 1, body.end());
  co_return frame;
}

Result<std::vector<std::uint8_t>, StreamError> encode_lane_frame(std::uint8_t lane,
                                                                 std::span<const std::uint8_t> payload) {
  if (payload.size() > 0xFFFFFFFEull) return fail(StreamError(stream_error::TooLarge{payload.size() + 1}));
  std::vector<std::uint8_t> out(payload.size() + 5);
  const auto n = static_cast<std::uint32_t>(payload.size() + 1);
  std::memcpy(out.data(), &n, 4);
  out[4] = lane;
  if (!payload.empty()) std::memcpy(out.data() + 5, payload.data(), payload.size());
  return out;
}

Result<void, StreamError> handle_trace_frame(std::optional<std::string>& server_trace_id,
                                             std::span<const std::uint8_t> payload) {
  auto event = codec::decode_versioned_unbounded<rpc_wire::TraceEvent>(payload);
  if (!event) return fail(StreamError(stream_error::Decode{std::move(event).error()}));
  if (auto* begin = std::get_if<rpc_wire::Begin>(&*event)) {
    server_trace_id = begin->trace_id;
    if (server_trace_id) {
      tracing::event(tracing::Level::debug, "rpc_transport::client::native", "server trace stream opened",
                     {{"server.trace_id", *server_trace_id}});
    }
  }
  return {};
}

}  // namespace ze::rpc_transport
