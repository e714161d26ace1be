/*
 * Checks how single values are read from a byte slice: numbers, bool, UUID, byte arrays, text,
 * URL, the unit value and region slugs. The slice length is part of the format, so fixed-width
 * types accept exactly their own size. Most cases go through decode_value, which makes a fresh
 * budget for the call; the owned-bytes test keeps one budget across two decodes to watch the
 * charge add up.
 */
#include "codec/values.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "codec/region_slug.h"

namespace ze::codec {
namespace {

using fixtures::hex;

// Turns the codec's out-parameter style into a Result, so a test can read either the value or the
// error. V must be default-constructible, because the decoder fills an existing object.
template <class V>
Result<V, DecodeError> decode_value(const std::vector<std::uint8_t>& bytes) {
  DecodeBudget budget(peer_limits(bytes.size()));
  V value{};
  auto status = ValueCodec<V>::decode(bytes, budget, value);
  if (!status) return fail(std::move(status).error());
  return value;
}

TEST(Values, FixedWidthLengthsAreExact) {
  struct Case {
    std::string name;
    std::string error;
  };
  EXPECT_EQ(decode_value<bool>(hex("02")).error().to_string(), "invalid bool discriminant: 2");
  EXPECT_EQ(decode_value<bool>(hex("00 00")).error().to_string(), "bool: expected 1 bytes, got 2");
  EXPECT_EQ(decode_value<std::uint32_t>(hex("01 02 03")).error().to_string(), "u32: expected 4 bytes, got 3");
  EXPECT_EQ(decode_value<std::uint32_t>(hex("01 02 03 04 05")).error().to_string(), "u32: expected 4 bytes, got 5");
  EXPECT_EQ(decode_value<std::uint16_t>(hex("01")).error().to_string(), "u16: expected 2 bytes, got 1");
  EXPECT_EQ(decode_value<std::int32_t>(hex("")).error().to_string(), "i32: expected 4 bytes, got 0");
  EXPECT_EQ(decode_value<std::uint64_t>(hex("00")).error().to_string(), "u64: expected 8 bytes, got 1");
  EXPECT_EQ(decode_value<double>(hex("00")).error().to_string(), "f64: expected 8 bytes, got 1");
  EXPECT_EQ(decode_value<Uuid>(std::vector<std::uint8_t>(15)).error().to_string(), "UUID must be 16 bytes, got 15");
  EXPECT_EQ(decode_value<Bytes32>(std::vector<std::uint8_t>(31)).error().to_string(),
            "byte array: expected 32 bytes, got 31");

  EXPECT_EQ(*decode_value<std::int64_t>(hex("ff ff ff ff ff ff ff ff")), -1);
  // Numbers are little-endian: the double 1.0 has the bit pattern 3ff0000000000000, so its high
  // bytes f0 3f come last on the wire.
  EXPECT_EQ(*decode_value<double>(hex("00 00 00 00 00 00 f0 3f")), 1.0);
  EXPECT_EQ(*decode_value<std::uint32_t>(hex("01 02 03 04")), 0x04030201u);
  // The sixteen bytes all differ, so any swapped group inside the UUID would show up; a UUID of
  // equal bytes would hide it.
  std::vector<std::uint8_t> sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i);
  auto uuid = decode_value<Uuid>(sixteen);
  EXPECT_TRUE(std::equal(uuid->begin(), uuid->end(), sixteen.begin()));  // wire order kept
}

TEST(Values, TextAndUrl) {
  EXPECT_EQ(*decode_value<std::string>({}), "");
  auto bad = decode_value<std::string>(hex("c3"));
  EXPECT_EQ(display_error_chain(bad.error()), "String is not valid UTF-8: incomplete utf-8 byte sequence from index 0");
  // These bytes are valid text but not a URL on their own, so the same input passes the string
  // codec and fails the URL codec.
  auto relative = std::vector<std::uint8_t>{'/', 'a', 'b'};
  EXPECT_EQ(*decode_value<std::string>(relative), "/ab");
  auto url = decode_value<url::Url>(relative);
  ASSERT_FALSE(url);
  EXPECT_EQ(display_error_chain(url.error()), "invalid URL: relative URL without a base");
  EXPECT_EQ(decode_value<url::Url>(hex("ff")).error().to_string(), "Url is not valid UTF-8");
  std::string absolute = "https://example.com/x";
  auto parsed = decode_value<url::Url>(std::vector<std::uint8_t>(absolute.begin(), absolute.end()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme(), "https");
}

TEST(Values, TextChargesOwnedBytesEvenWhenInvalid) {
  // One budget of 5 owned bytes serves both decodes. The invalid text is charged its 2 bytes and
  // they are not given back, so the next 4 bytes attempt a total of 6 and are refused.
  DecodeBudget budget(DecodeLimits{kUnlimited, kUnlimited, 5});
  std::string out;
  auto two = hex("c3 28");
  EXPECT_FALSE(ValueCodec<std::string>::decode(two, budget, out));
  EXPECT_EQ(budget.owned_bytes, 2u);
  auto four = hex("61 62 63 64");
  auto over = ValueCodec<std::string>::decode(four, budget, out);
  EXPECT_EQ(over.error().to_string(),
            "decode owned allocation budget exceeded: maximum 5 bytes, attempted total 6 bytes");
}

TEST(Values, UnitValueLooksAtSlotZeroOnly) {
  EXPECT_TRUE(decode_value<Unit>(hex("00 00 00 00")));
  EXPECT_TRUE(decode_value<Unit>(hex("01 00 00 00 ff ff ff ff 00 00 00 00")));
  // Slot 0 has length 0 here, yet its offset is not the absent mark. Being present is enough to be
  // refused, whatever the size.
  EXPECT_EQ(decode_value<Unit>(hex("01 00 00 00 00 00 00 00 00 00 00 00")).error().to_string(),
            "unit wire value contained fields is out of bounds");
}

TEST(RegionSlug, Rules) {
  const std::pair<std::string, bool> cases[] = {
      {"us-west-1", true},     {"a", true},           {std::string(63, 'a'), true},
      {std::string(64, 'a'), false}, {"", false},     {"Us-west-1", false},
      {"-us", false},          {"us-", false},        {"us_west", false},
  };
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(validate_region_slug(text).has_value(), ok) << text;
    auto decoded = decode_value<RegionSlug>(std::vector<std::uint8_t>(text.begin(), text.end()));
    if (ok) {
      EXPECT_EQ(decoded->as_str(), text);
    } else {
      // Decoding reports the same text for every broken slug rule, with index 0 whatever the input
      // was. The rule itself is visible only through validate_region_slug, as checked at the end.
      EXPECT_EQ(decoded.error().to_string(), "unknown variant index 0 for Region") << text;
    }
  }
  // Text that is not UTF-8 fails as text, before any slug rule.
  for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{0xFF}, {'u', 's', 0xC3}}) {
    auto decoded = decode_value<RegionSlug>(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().as<InvalidUtf8>(), nullptr) << decoded.error().to_string();
  }
  EXPECT_EQ(validate_region_slug("").error().rule, SlugRule::empty);
  // "-Ab" has both a leading hyphen and a capital letter, and the first-character rule is the one
  // reported.
  EXPECT_EQ(validate_region_slug("-Ab").error().rule, SlugRule::bad_first);
  EXPECT_EQ(RegionSlug::default_region().as_str(), "us-west-1");
}

}  // namespace
}  // namespace ze::codec
