// The datagram format and its errors, apart from the flows of datagram.cc:
// plain functions without coroutines, which the fuzz harnesses build on
// their own.
#include <cstring>

#include "rpc_transport/datagram.h"

namespace ze::rpc_transport {

std::string DatagramError::to_string() const {
  switch (kind) {
    case Kind::frame_too_large:
      return "datagram frame too large: " + std::to_string(size) + " bytes (max " + std::to_string(max) + " bytes)";
    case Kind::frame_too_short: return "datagram frame too short: " + std::to_string(size) + " bytes";
    case Kind::flow_already_registered: return "datagram flow " + std::to_string(flow_id) + " is already registered";
    case Kind::send: return "failed to send WebTransport datagram: " + send_error;
  }
  // Reached only with a value outside the enum, since the switch covers each Kind.
  return {};
}

Result<std::vector<std::uint8_t>, DatagramError> build_datagram(std::uint32_t flow_id, std::uint8_t lane,
                                                                std::span<const std::uint8_t> payload,
                                                                std::optional<std::uint64_t> max) {
  // The header takes five bytes, four of flow id and one of lane. A 3-byte payload gives a size of
  // 8, so a max of 8 passes, while a max of 7 fails and reports size 8 and max 7.
  const std::uint64_t size = payload.size() + 5;
  if (max && size > *max) {
    DatagramError error{DatagramError::Kind::frame_too_large};
    error.size = size;
    error.max = *max;
    return fail(std::move(error));
  }
  std::vector<std::uint8_t> out(size);
  std::memcpy(out.data(), &flow_id, 4);
  out[4] = lane;
  // An empty span may hold a null pointer, which memcpy must not be given even for a length of
  // zero.
  if (!payload.empty()) std::memcpy(out.data() + 5, payload.data(), payload.size());
  return out;
}

Result<ParsedDatagram, DatagramError> parse_datagram(std::span<const std::uint8_t> bytes) {
  // Four bytes hold a flow id but no lane, so they fail; five are the shortest datagram accepted
  // and give an empty payload.
  if (bytes.size() <= 4) {
    DatagramError error{DatagramError::Kind::frame_too_short};
    error.size = bytes.size();
    return fail(std::move(error));
  }
  ParsedDatagram parsed;
  std::memcpy(&parsed.flow_id, bytes.data(), 4);
  parsed.lane = bytes[4];
  parsed.payload.assign(bytes.begin() + 5, bytes.end());
  return parsed;
}

}  // namespace ze::rpc_transport
