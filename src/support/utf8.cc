/*
 * Validates, decodes and repairs UTF-8 held in byte buffers. The validator reports the first bad
 * position and how many bytes belong to the fault, and the lossy conversion runs it again and
 * again, each time on what is left after that fault. The single code point decoder stands apart,
 * with checks of its own, and signals failure by a length of 0.
 */
#include "support/utf8.h"

#include <cstring>

namespace ze {

std::string Utf8Error::to_string() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // Fast path: eight ASCII bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      // The mask picks the top bit of each byte, so the host's byte order does not matter. On a
      // hit `i` stays at the start of the word, and the code below steps to the non-ASCII byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    // The fast path may have consumed exactly the rest, leaving no byte to read.
    if (i >= size) break;
    const std::uint8_t first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Width of the sequence and the allowed range of its second byte
    // (which excludes overlong forms, surrogates and code points past
    // U+10FFFF).
    std::size_t width;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) lo = 0xA0;
      if (first == 0xED) hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) lo = 0x90;
      if (first == 0xF4) hi = 0x8F;
    } else {
      return Utf8Error{i, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      // Tested before each read, so a cut is reported only when the bytes present all fit: E2 82
      // at the end is incomplete, while E2 28 is an error of length 1.
      if (i + k >= size) return Utf8Error{i, std::nullopt};
      const std::uint8_t b = data[i + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return Utf8Error{i, static_cast<std::uint8_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

// `at` must be below text.size(), as the lead byte is read unchecked.
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};
  std::size_t n;
  char32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return {};
  }
  if (at + n > text.size()) return {};
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<std::uint8_t>(text[at + k]);
    if (!is_utf8_continuation(c)) return {};
    cp = cp << 6 | (c & 0x3F);
  }
  // Smallest value for each length, indexed by `n`: C1 81 decodes to 0x41, below 0x80, and is
  // refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return DecodedCodePoint{cp, n};
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto error = validate_utf8(data, left);
    if (!error) {
      out.append(reinterpret_cast<const char*>(data), left);
      break;
    }
    out.append(reinterpret_cast<const char*>(data), error->valid_up_to);
    out += "\xEF\xBF\xBD";
    // An incomplete sequence at the end is one ill-formed subpart.
    const std::size_t skip = error->valid_up_to + (error->error_len ? *error->error_len : left - error->valid_up_to);
    // At least one byte is skipped, so the loop ends. For 61 E2 82 41 the first pass skips 1 + 2
    // bytes and the next starts at 41.
    data += skip;
    left -= skip;
  }
  return out;
}


}  // namespace ze
