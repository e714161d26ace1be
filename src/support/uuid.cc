#include "support/uuid.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "support/random.h"

namespace ze::uuid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Each byte's two hex digits side by side, so a byte is written with one
// lookup and one two-byte copy: every attempt of a call writes two or three
// ids, and listings turn thousands into text.
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (int b = 0; b < 256; ++b) {
    pairs[2 * b] = kHex[b >> 4];
    pairs[2 * b + 1] = kHex[b & 0xF];
  }
  return pairs;
}();

// Writes the hex digits of bytes[from, to) at `out`; returns the end.
char* write_hex(const Uuid::Bytes& bytes, std::size_t from, std::size_t to, char* out) {
  for (std::size_t i = from; i < to; ++i, out += 2) std::memcpy(out, &kHexPairs[2 * bytes[i]], 2);
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Uuid::write_hyphenated(char* out) const {
  // Groups of 4, 2, 2, 2 and 6 bytes.
  out = write_hex(bytes_, 0, 4, out);
  *out++ = '-';
  out = write_hex(bytes_, 4, 6, out);
  *out++ = '-';
  out = write_hex(bytes_, 6, 8, out);
  *out++ = '-';
  out = write_hex(bytes_, 8, 10, out);
  *out++ = '-';
  write_hex(bytes_, 10, 16, out);
}

void Uuid::write_simple(char* out) const { write_hex(bytes_, 0, 16, out); }

std::string Uuid::hyphenated() const {
  std::string out(kHyphenatedSize, '\0');
  write_hyphenated(out.data());
  return out;
}

std::string Uuid::simple() const {
  std::string out(kSimpleSize, '\0');
  write_simple(out.data());
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos++] != '-') return std::nullopt;
    }
    int hi = hex_digit(text[pos]), lo = hex_digit(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse_any(std::string_view text) {
  switch (text.size()) {
    case 32: {
      Bytes bytes{};
      for (std::size_t i = 0; i < 16; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
      }
      return Uuid(bytes);
    }
    case 36:
      return parse(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse(text.substr(1, 36));
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return parse(text.substr(9));
    default:
      return std::nullopt;
  }
}

Uuid new_v4() {
  Uuid::Bytes bytes;
  random_bytes(bytes);
  return v4_from(bytes);
}

Uuid v4_from(Uuid::Bytes random) {
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
  return Uuid(random);
}

V7Counter::Stamp V7Counter::next(std::uint64_t now_ms, std::uint64_t seed) {
  constexpr std::uint64_t kMax = (std::uint64_t{1} << kCounterBits) - 1;
  // A restarted counter keeps its top bit clear, so at least 2^41 ids fit in
  // one millisecond before the counter runs out.
  const std::uint64_t fresh = seed & (kMax >> 1);
  if (!started_ || now_ms > last_ms_) {
    started_ = true;
    last_ms_ = now_ms;
    counter_ = fresh;
  } else if (counter_ < kMax) {
    // Same millisecond, or the wall clock stepped back: stay on the last
    // timestamp so ids keep increasing.
    ++counter_;
  } else {
    // Counter exhausted: borrow the next millisecond.
    ++last_ms_;
    counter_ = fresh;
  }
  return {last_ms_, counter_};
}

Uuid v7_from(V7Counter::Stamp stamp, std::uint32_t random_tail) {
  Uuid::Bytes b;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(stamp.unix_ms >> (8 * (5 - i)));
  // The counter's top 12 bits fill rand_a, its low 30 bits lead rand_b.
  const std::uint64_t rand_a = stamp.counter >> 30;
  const std::uint64_t rand_b = ((stamp.counter & 0x3FFFFFFF) << 32) | random_tail;
  b[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
  b[7] = static_cast<std::uint8_t>(rand_a);
  b[8] = static_cast<std::uint8_t>(0x80 | ((rand_b >> 56) & 0x3F));
  for (int i = 9; i < 16; ++i) b[i] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
  return Uuid(b);
}

Uuid new_v7() {
  static std::mutex mutex;
  static V7Counter counter;
  // The counter's seed and the random tail in one draw from the source.
  std::uint8_t drawn[12];
  random_bytes(drawn);
  std::uint64_t seed;
  std::uint32_t tail;
  std::memcpy(&seed, drawn, sizeof seed);
  std::memcpy(&tail, drawn + sizeof seed, sizeof tail);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  V7Counter::Stamp stamp;
  {
    std::lock_guard lock(mutex);
    stamp = counter.next(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), seed);
  }
  return v7_from(stamp, tail);
}

}  // namespace ze::uuid
