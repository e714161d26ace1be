/*
 * Checks the variable-length integer code against exact bytes from one shared table: the first
 * test encodes and decodes every row, the second cuts each row short and expects no result.
 */
#include "rpc_transport/quic/varint.h"

#include <gtest/gtest.h>

namespace ze::quic::varint {
namespace {

struct Case {
  std::uint64_t value;
  // The top two bits of the first byte give the length: 64 is 0x40 0x40, tag 01 for two bytes,
  // then 64 in the low 14 bits.
  std::vector<std::uint8_t> bytes;
};

// Each length's largest value and the next one, which needs the next size.
const Case kCases[] = {
    {0, {0x00}},
    {63, {0x3f}},
    {64, {0x40, 0x40}},
    {16383, {0x7f, 0xff}},
    {16384, {0x80, 0x00, 0x40, 0x00}},
    {(1ull << 30) - 1, {0xbf, 0xff, 0xff, 0xff}},
    {1ull << 30, {0xc0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
    {kMax, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
};

TEST(Varint, EncodesAndDecodesAtEveryLengthBoundary) {
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> out;
    append(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(size(c.value), c.bytes.size());
    const auto decoded = read(c.bytes);
    ASSERT_TRUE(decoded) << c.value;
    EXPECT_EQ(decoded->value, c.value);
    EXPECT_EQ(decoded->size, c.bytes.size());
  }
}

TEST(Varint, ReadReportsNothingWhenTheInputEndsInside) {
  for (const Case& c : kCases) {
    // Starts with empty input and stops before the full size, which would decode.
    for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
      EXPECT_FALSE(read(std::span(c.bytes).first(cut))) << c.value << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace ze::quic::varint
