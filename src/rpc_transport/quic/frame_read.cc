/*
 * Assembles one length-prefixed frame in place: the caller takes a span from room(), writes stream
 * bytes into it and reports the count to filled(), in turn, until the outcome is set.
 */
#include "rpc_transport/quic/frame_read.h"

#include <algorithm>
#include <cstring>

namespace ze::quic {

std::span<std::uint8_t> FrameRead::room(std::size_t available) {
  if (outcome) return {};
  if (!sized) return std::span(length_bytes).subspan(have_length);
  const std::size_t n = std::min<std::size_t>(length - got, available);
  if (got + n > body.capacity()) {
    // Doubling keeps the copies linear; the length caps the capacity.
    body.reserve(std::max(min_capacity, std::min<std::size_t>(length, std::max(2 * body.capacity(), got + n))));
  }
  body.resize(got + n);
  return std::span(body).subspan(got);
}

void FrameRead::filled(std::size_t n) {
  if (sized) {
    got += n;
    // room() sized the body for all it offered; a shorter fill is trimmed so size equals bytes
    // received.
    body.resize(got);
  } else {
    have_length += n;
    if (have_length < sizeof length_bytes) return;
    std::memcpy(&length, length_bytes, sizeof length);
    if (length > limit) {
      outcome = fail(FrameShortfall{FrameShortfall::Kind::too_large, {}, length});
      return;
    }
    sized = true;
  }
  // A zero length ends here at once, with an empty body.
  if (got == length) outcome = std::move(body);
}

void FrameRead::end_of_stream() {
  using Kind = FrameShortfall::Kind;
  if (!outcome) outcome = fail(FrameShortfall{sized ? Kind::end_in_body : Kind::end_in_length, {}, length});
}

}  // namespace ze::quic
