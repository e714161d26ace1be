#include "support/whitespace.h"

#include <cstddef>
#include <cstdint>

#include "support/utf8.h"

namespace ze {
namespace {

// The code point that ends `s`, decoded from the lead byte it starts at.
DecodedCodePoint last_code_point(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && is_utf8_continuation(static_cast<std::uint8_t>(s[start]))) --start;
  return decode_utf8_at(s, start);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Bytes that are not UTF-8 end the trim where they stand.
  while (!text.empty()) {
    const DecodedCodePoint first = decode_utf8_at(text, 0);
    if (first.length == 0 || !is_white_space(first.value)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    const DecodedCodePoint last = last_code_point(text);
    if (last.length == 0 || !is_white_space(last.value)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

}  // namespace ze
