// When the end of a stream whose bytes are all sent goes on the wire.
#pragma once

#include <cstdint>

namespace ze::quic {

enum class FinTiming : std::uint8_t {
  // At once: the peer may be waiting for the end before it answers.
  prompt,
  // With our next packet, or once the acknowledgement delay has passed,
  // whichever comes first. For a peer that answers without waiting for the
  // end (a request carried whole in its stream's first message): the end
  // then costs no packet of its own.
  with_next_packet,
};

}  // namespace ze::quic
