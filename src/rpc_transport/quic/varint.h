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

// Gathers the (type, length) pair that heads an HTTP/3 frame or a capsule,
// byte by byte: the pair may straddle chunks, and each varint's size is
// known only from its first byte.
class TypeLengthReader {
 public:
  // Takes one byte; true once both varints are complete (then `type` and
  // `length` hold them and the reader is empty again).
  bool push(std::uint8_t byte) {
    bytes_[size_++] = byte;
    const std::size_t type_size = size_from_first_byte(bytes_[0]);
    if (size_ <= type_size) return false;
    const std::size_t length_size = size_from_first_byte(bytes_[type_size]);
    if (size_ < type_size + length_size) return false;
    const std::span<const std::uint8_t> header(bytes_, size_);
    type = read(header)->value;
    length = read(header.subspan(type_size))->value;
    size_ = 0;
    return true;
  }
  bool empty() const { return size_ == 0; }

  std::uint64_t type = 0;
  std::uint64_t length = 0;

 private:
  std::uint8_t bytes_[16] = {};  // two varints of 8 bytes at most
  std::size_t size_ = 0;
};

}  // namespace ze::quic::varint
