// Unsigned arithmetic that stops at the limit instead of wrapping: counters
// fed by the platform, and budgets charged by untrusted input.
#pragma once

#include <cstdint>
#include <limits>

namespace ze {

// `a + b`, or the maximum where it would overflow.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// An unsigned count or size from the platform as the signed 64-bit value
// callers see: 2^63 and above read as the signed maximum, never negative.
constexpr std::int64_t clamp_to_i64(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value < kMax ? value : kMax);
}

}  // namespace ze
