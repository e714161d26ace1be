#include "support/debug_text.h"

#include <cstdint>

#include "support/utf8.h"

namespace ze::debug {
namespace {

// Whether a code point prints as itself. Controls (C0, DEL, C1), line and
// paragraph separators and the common invisible format characters are
// escaped; so are noncharacters. Other unassigned code points pass through
// as themselves: a full table is not worth its size for diagnostic text.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  switch (c) {
    case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x180E: case 0xFEFF:
      return false;
    default:
      break;
  }
  if ((c >= 0x0600 && c <= 0x0605) || (c >= 0x200B && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
      (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || c == 0xE0001 ||
      (c >= 0xE0020 && c <= 0xE007F))
    return false;
  return true;
}

void append_hex(std::string& out, std::uint32_t v, bool upper, int min_digits) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0 || n < min_digits);
  while (n > 0) out.push_back(buf[--n]);
}

void append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, n] = decode_utf8_at(s, i);
    if (n == 0) {
      // Only a path can get here with invalid bytes; a text that is not
      // UTF-8 is shown the same way rather than dropped.
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), true, 2);
      ++i;
      continue;
    }
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_printable(cp)) {
          out.append(s.substr(i, n));
        } else {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(cp), false, 1);
          out.push_back('}');
        }
    }
    i += n;
  }
  out.push_back('"');
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) { append_escaped(out, text); }

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void append_quoted_path(std::string& out, std::string_view path_bytes) {
  append_escaped(out, path_bytes);
}

std::string quoted_path(std::string_view path_bytes) {
  std::string out;
  append_quoted_path(out, path_bytes);
  return out;
}

std::string list_form(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, items[i]);
  }
  out.push_back(']');
  return out;
}

std::string optional_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(";
  append_quoted(out, *value);
  out.push_back(')');
  return out;
}

}  // namespace ze::debug
