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

// One code point decoded from the UTF-8 at `text[at]`: its value and its
// length in bytes. The length is 0 when the bytes there are not one whole
// valid sequence (a stray or missing continuation byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short by the end).
struct DecodedCodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t at);

// Whether `byte` continues a sequence rather than starting one.
constexpr bool is_utf8_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence a lead byte announces by its high bits: 1 for
// ASCII and for a byte that starts none. Says nothing of whether the bytes
// that follow complete it.
constexpr std::size_t utf8_sequence_width(std::uint8_t lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Bytes as text, each maximal ill-formed subpart (an invalid byte, or the
// longest prefix of a sequence that cannot be completed) replaced by one
// U+FFFD; valid text is kept unchanged.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

inline std::string lossy_utf8(std::string_view text) {
  return lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ze
