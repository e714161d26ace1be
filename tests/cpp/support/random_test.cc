#include "support/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

namespace ze {
namespace {

// Every byte of buffers of odd and large sizes is written: a zeroed buffer
// keeps only the zeros chance leaves (about 1 in 256), and two draws differ.
TEST(Random, FillsEveryByteAndDrawsDiffer) {
  for (std::size_t size : std::initializer_list<std::size_t>{1, 7, 33, 4096, 70000}) {
    std::vector<std::uint8_t> a(size, 0), b(size, 0);
    random_bytes(a);
    random_bytes(b);
    if (size >= 33) {
      EXPECT_NE(a, b) << size;
      const auto zeros = static_cast<std::size_t>(std::count(a.begin(), a.end(), 0));
      EXPECT_LT(zeros, size / 64 + 4) << size;
      // The tail is reached too, not just a prefix.
      EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](std::uint8_t v) { return v == 0; })) << size;
    }
  }
  std::array<std::uint8_t, 0> none{};
  random_bytes(none);
}

TEST(Random, U64DrawsAreDistinct) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(random_u64());
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace ze
