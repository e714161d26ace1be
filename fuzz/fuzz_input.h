// What the harnesses share: the input split into a selector byte and the
// rest, and the rest cut into pieces the way a network would deliver it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

using ByteSpan = std::span<const std::uint8_t>;

// Cuts `data` into pieces of 1 to 8 bytes, their lengths drawn from `seed`
// (the same seed, the same cuts), and hands each to `take`. Readers that
// keep state between pieces must give the same result however the bytes
// are cut; the harnesses compare against a whole-input read.
template <class Take>
void in_pieces(ByteSpan data, std::uint8_t seed, Take&& take) {
  std::uint32_t state = seed;
  while (!data.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(data.size(), 1 + ((state >> 16) & 7));
    take(data.first(n));
    data = data.subspan(n);
  }
}

}  // namespace fuzz
