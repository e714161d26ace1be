// Lane frames: after the handshake, everything on an RPC stream is u32 N,
// then a lane byte and N - 1 payload bytes. N = 0 ends the frames. Lane 255
// carries the server's trace events; which of lanes 0 to 2 carries the
// reply or data is fixed per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rpc_transport/errors.h"
#include "rpc_transport/quic/client.h"

namespace ze::rpc_transport {

inline constexpr std::uint8_t kTraceLane = 255;

struct LaneFrame {
  std::uint8_t lane;
  std::vector<std::uint8_t> payload;
};

// Reads exactly one frame. The length is checked against `max_frame_len`
// before anything is allocated for the frame. A frame not whole by
// `deadline` fails the read (an I/O error of kind `other`); what it had
// taken of the frame is lost, so a caller that gives a deadline stops
// reading the stream once it passes.
boost::asio::awaitable<Result<LaneFrame, StreamError>> read_lane_frame(quic::RecvStream& recv,
                                                                       std::size_t max_frame_len,
                                                                       quic::Deadline deadline = quic::kNoDeadline);

// read_lane_frame without a coroutine, for the frame that came in with an
// earlier packet (a unary call's reply and stream end usually arrive with
// the open reply): the frame, or the error read_lane_frame would give, when
// what the stream holds decides it; nothing, with nothing consumed, when
// the frame is not whole yet or the caller is not on the stream's session
// thread. Callers try this first and await read_lane_frame only when it
// gives nothing.
std::optional<Result<LaneFrame, StreamError>> try_read_lane_frame(quic::RecvStream& recv,
                                                                  std::size_t max_frame_len);

// A lane frame whose payload is lent by its stream (RecvStream::
// read_frame_view): valid until the stream's next frame read, for a reader
// done with each frame before it reads the next. The stream's frames then
// share one buffer.
struct LaneFrameView {
  std::uint8_t lane;
  std::span<const std::uint8_t> payload;
};
boost::asio::awaitable<Result<LaneFrameView, StreamError>> read_lane_frame_view(
    quic::RecvStream& recv, std::size_t max_frame_len, quic::Deadline deadline = quic::kNoDeadline);
std::optional<Result<LaneFrameView, StreamError>> try_read_lane_frame_view(quic::RecvStream& recv,
                                                                          std::size_t max_frame_len);

// N = payload + 1, the lane, the payload.
inline constexpr std::size_t kLaneFrameHeader = 5;
Result<std::vector<std::uint8_t>, StreamError> encode_lane_frame(std::uint8_t lane,
                                                                 std::span<const std::uint8_t> payload);

// A server trace event: a `Begin` replaces the call's server trace id (an
// absent id clears it); every other event is dropped.
Result<void, StreamError> handle_trace_frame(std::optional<std::string>& server_trace_id,
                                             std::span<const std::uint8_t> payload);

}  // namespace ze::rpc_transport
