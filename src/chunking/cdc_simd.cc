// The vector forms of the cut search. Each function is compiled for its
// instruction set alone (target attributes), so the rest of the library
// stays baseline x86-64 and runs anywhere.
#include <immintrin.h>

#include "chunking/cdc.h"

namespace ze {
namespace {

// Once the window would reach past the region, no cut can fall inside it:
// the scalar rule could only move the maximum further on.
template <class FindGreater>
std::size_t vector_find_cut(std::span<const std::uint8_t> region, std::uint32_t window,
                            std::uint32_t min_size, FindGreater find_greater) {
  const std::size_t n = region.size();
  if (n < 2) return n;
  if (window == 0) return cdc_find_cut_scalar(region, window, min_size);
  std::size_t m = 0;
  std::uint8_t v = region[0];
  for (;;) {
    const std::size_t p = m + window;
    if (p >= n) return n;
    // First byte greater than v in region[m + 1 ..= p], or p + 1 when none.
    const std::size_t q = find_greater(region.data(), m + 1, p + 1, v);
    if (q <= p) {
      m = q;
      v = region[q];
    } else if (p >= min_size) {
      return p;
    } else {
      m = p;
      v = region[p];
    }
  }
}

std::size_t tail_find_greater(const std::uint8_t* data, std::size_t from, std::size_t end,
                              std::uint8_t v) {
  for (std::size_t i = from; i < end; ++i) {
    if (data[i] > v) return i;
  }
  return end;
}

__attribute__((target("avx2"))) std::size_t avx2_find_greater(const std::uint8_t* data,
                                                              std::size_t from, std::size_t end,
                                                              std::uint8_t v) {
  // Unsigned compare through signed: flip the top bit of both sides.
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(v ^ 0x80));
  std::size_t i = from;
  for (; i + 32 <= end; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i greater = _mm256_cmpgt_epi8(_mm256_xor_si256(block, bias), limit);
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(greater));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return tail_find_greater(data, i, end, v);
}

__attribute__((target("avx512f,avx512bw"))) std::size_t avx512_find_greater(
    const std::uint8_t* data, std::size_t from, std::size_t end, std::uint8_t v) {
  const __m512i limit = _mm512_set1_epi8(static_cast<char>(v));
  std::size_t i = from;
  for (; i + 64 <= end; i += 64) {
    const __m512i block = _mm512_loadu_si512(data + i);
    const std::uint64_t mask = _mm512_cmpgt_epu8_mask(block, limit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctzll(mask));
  }
  return tail_find_greater(data, i, end, v);
}

}  // namespace

std::size_t cdc_find_cut_avx2(std::span<const std::uint8_t> region, std::uint32_t window,
                              std::uint32_t min_size) {
  return vector_find_cut(region, window, min_size, avx2_find_greater);
}

std::size_t cdc_find_cut_avx512(std::span<const std::uint8_t> region, std::uint32_t window,
                                std::uint32_t min_size) {
  return vector_find_cut(region, window, min_size, avx512_find_greater);
}

}  // namespace ze
