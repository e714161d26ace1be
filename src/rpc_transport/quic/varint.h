// QUIC variable-length integers: the 2-bit length prefix in the first byte
// gives 1, 2, 4 or 8 bytes, big-endian, for values below 2^62.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ze::quic::varint {

inline constexpr std::uint64_t kMax = (std::uint64_t{1} << 62) - 1;

constexpr std::size_t size(std::uint64_t value) {
  return value < 64 ? 1 : value < 16384 ? 2 : value < (std::uint64_t{1} << 30) ? 4 : 8;
}

// The length of the varint that starts with `first`.
constexpr std::size_t size_from_first_byte(std::uint8_t first) {
  return std::size_t{1} << (first >> 6);
}

// Writes `value` (at most kMax) at `out`, which has room for size(value)
// bytes; returns the bytes written.
std::size_t write(std::uint64_t value, std::uint8_t* out);

// Appends `value` (at most kMax) to `out`.
void append(std::vector<std::uint8_t>& out, std::uint64_t value);

struct Decoded {
  std::uint64_t value;
  std::size_t size;
};

// The varint at the start of `in`; nothing when `in` ends inside it.
std::optional<Decoded> read(std::span<const std::uint8_t> in);

}  // namespace ze::quic::varint
