// Reading one length-prefixed frame (u32 N little-endian, then N bytes) out
// of a stream's bytes as they arrive. Byte handling only: the session keeps
// one per stream, on its thread, and feeds it what the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rpc_transport/quic/client.h"

namespace ze::quic {

// A length-prefixed frame being read: its length bytes, then its body as
// the bytes arrive, then the outcome. Kept with its stream, so the reading
// coroutine's own frame holds nothing but scalars (g++ 12 lays out fuller
// coroutine frames differently in their ramp and body).
struct FrameRead {
  std::uint32_t limit = 0;
  std::uint8_t length_bytes[4] = {};
  std::size_t have_length = 0;
  bool sized = false;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> body;
  // When the body grows, it takes at least this capacity once bytes have
  // come: for a buffer kept across frames (a stream's lent ones), so the
  // frames after this one fit without growing it again.
  std::size_t min_capacity = 0;
  std::size_t got = 0;
  std::optional<Result<std::vector<std::uint8_t>, FrameShortfall>> outcome;

  // Where the stream's next bytes go, `available` of them at most: the rest
  // of the length, then the body, which grows with the bytes that arrive,
  // never ahead of them (a length alone, from a peer that then sends
  // nothing, costs nothing); empty once the outcome is set.
  std::span<std::uint8_t> room(std::size_t available);
  // The first `n` bytes of room() were filled. Sets the outcome when the
  // body is whole, or when the length is above the limit.
  void filled(std::size_t n);
  // The stream ended with the outcome still open.
  void end_of_stream();
};

}  // namespace ze::quic
