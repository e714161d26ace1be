/*
 * Checks that the two helpers stop at the top of their range instead of wrapping, with values on
 * both sides of each limit.
 */
#include "support/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace ze {
namespace {

TEST(Saturating, UnsignedReadsAsSignedClampedAtTheMaximum) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 2^63 is the first value a signed 64-bit integer cannot hold; from there up, the result stays
  // at 2^63 - 1.
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 0},
      {12345, 12345},
      {static_cast<std::uint64_t>(kMax), kMax},          // 2^63 - 1
      {static_cast<std::uint64_t>(kMax) + 1, kMax},      // 2^63
      {std::numeric_limits<std::uint64_t>::max(), kMax},  // 2^64 - 1
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clamp_to_i64(in), out) << in;
}

TEST(Saturating, AddStopsAtTheMaximum) {
  // Plain unsigned addition would give 2^64 here and wrap to 0.
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 2), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

}  // namespace
}  // namespace ze
