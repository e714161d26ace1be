// UUIDs (RFC 9562): the value type, version 4 and version 7 generation.
//
// Version 4 ids name requests and operations; version 7 ids are idempotency
// keys, which must sort in creation order within a process. Values are plain
// 16-byte data; the generators are safe to call from any thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ze::uuid {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }
  // The version nibble (4, 7, ...).
  int version() const { return bytes_[6] >> 4; }
  // Whether the variant bits are RFC 9562's "10".
  bool is_rfc_variant() const { return (bytes_[8] & 0xC0) == 0x80; }

  static constexpr std::size_t kHyphenatedSize = 36;
  static constexpr std::size_t kSimpleSize = 32;

  // "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b": 36 lower-case characters.
  std::string hyphenated() const;
  // The same 32 lower-case hex digits without hyphens.
  std::string simple() const;
  // The same texts written to out[0, kHyphenatedSize) or out[0, kSimpleSize),
  // with no terminator: for a header value or key built in place, the id
  // with whatever goes around it, in one allocation.
  void write_hyphenated(char* out) const;
  void write_simple(char* out) const;

  // Reads the hyphenated form (hex digits in either case); nullopt otherwise.
  static std::optional<Uuid> parse(std::string_view text);
  // Reads any of the four forms ids are written in: 32 hex digits, the
  // hyphenated form, that form in braces, or after "urn:uuid:"; digits in
  // either case, nothing trimmed.
  static std::optional<Uuid> parse_any(std::string_view text);

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// A random (version 4) UUID from the cryptographic random source.
Uuid new_v4();
// A version 4 UUID from 16 random bytes: their version and variant bits set.
Uuid v4_from(Uuid::Bytes random);

// A time-ordered (version 7) UUID: 48-bit Unix milliseconds, a 42-bit
// counter shared by the whole process, random bits for the rest. Ids made
// in this process sort in the order they were made, also within one
// millisecond and when the wall clock steps back.
Uuid new_v7();

// The timestamp-and-counter state behind new_v7, apart so its rules can be
// tested with chosen clocks and seeds. Not thread-safe on its own: new_v7
// holds a lock around it.
class V7Counter {
 public:
  static constexpr std::uint64_t kCounterBits = 42;

  struct Stamp {
    std::uint64_t unix_ms;
    std::uint64_t counter;  // < 2^42
  };

  V7Counter() = default;
  // Continues after `last`, as if it had been the latest stamp handed out.
  explicit V7Counter(Stamp last) : last_ms_(last.unix_ms), counter_(last.counter), started_(true) {}

  // The next (time, counter) pair for a wall clock reading of `now_ms`;
  // `seed` supplies random bits when the counter restarts.
  Stamp next(std::uint64_t now_ms, std::uint64_t seed);

 private:
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
  bool started_ = false;
};

// Lays out a version 7 UUID from a stamp and 32 random bits.
Uuid v7_from(V7Counter::Stamp stamp, std::uint32_t random_tail);

}  // namespace ze::uuid
