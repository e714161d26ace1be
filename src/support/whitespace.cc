#include "support/whitespace.h"

#include <cstddef>

namespace ze {
namespace {

// One code point decoded from valid UTF-8 at the start (forward) or end.
char32_t first_code_point(std::string_view s, std::size_t* length) {
  auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (n > s.size()) n = s.size();
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  *length = n;
  return cp;
}

char32_t last_code_point(std::string_view s, std::size_t* length) {
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return first_code_point(s.substr(start), length);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty() && is_white_space(first_code_point(text, &n))) text.remove_prefix(n);
  while (!text.empty() && is_white_space(last_code_point(text, &n))) text.remove_suffix(n);
  return text;
}

}  // namespace ze
