// UTF-8 validation with the position of the first invalid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ze {

// Where a byte string stops being UTF-8: `valid_up_to` bytes are valid;
// `error_len` is the length of the invalid sequence that follows, or absent
// when the input ends in the middle of a sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  // "invalid utf-8 sequence of 1 bytes from index 3", or
  // "incomplete utf-8 byte sequence from index 3".
  std::string to_string() const;
};

// Checks the whole input; absent when it is valid UTF-8 (surrogates and
// overlong forms are invalid). ASCII runs are checked eight bytes at a time.
std::optional<Utf8Error> validate_utf8(const std::uint8_t* data, std::size_t size);

inline std::optional<Utf8Error> validate_utf8(std::string_view text) {
  return validate_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Bytes as text, each maximal ill-formed subpart (an invalid byte, or the
// longest prefix of a sequence that cannot be completed) replaced by one
// U+FFFD; valid text is kept unchanged.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

inline std::string lossy_utf8(std::string_view text) {
  return lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ze
