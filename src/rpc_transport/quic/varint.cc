/*
 * Encoding takes the byte count from the value through size(), decoding takes it from the first
 * byte alone.
 */
#include "rpc_transport/quic/varint.h"

#include <cassert>

namespace ze::quic::varint {

std::size_t write(std::uint64_t value, std::uint8_t* out) {
  assert(value <= kMax);
  const std::size_t n = size(value);
  const std::uint8_t prefix = n == 1 ? 0x00 : n == 2 ? 0x40 : n == 4 ? 0x80 : 0xc0;
  for (std::size_t i = 0; i < n; ++i) {
    out[n - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // Values that fit n bytes leave these two bits clear: 300 is 01 2c in two bytes and becomes 41
  // 2c.
  out[0] |= prefix;
  return n;
}

void append(std::vector<std::uint8_t>& out, std::uint64_t value) {
  const std::size_t at = out.size();
  out.resize(at + size(value));
  write(value, out.data() + at);
}

std::optional<Decoded> read(std::span<const std::uint8_t> in) {
  if (in.empty()) return std::nullopt;
  const std::size_t n = size_from_first_byte(in[0]);
  if (in.size() < n) return std::nullopt;
  // The mask drops the length prefix.
  std::uint64_t value = in[0] & 0x3f;
  for (std::size_t i = 1; i < n; ++i) value = (value << 8) | in[i];
  return Decoded{value, n};
}

}  // namespace ze::quic::varint
