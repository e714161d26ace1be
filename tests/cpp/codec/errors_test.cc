/*
 * Pins the text, structure and limits of codec errors. Errors gain their path from the inside out
 * as they travel up through decoding, and the path tests check how those segments are joined and
 * stored. The budget tests check that a refused charge reports the attempted total yet leaves the
 * counters unchanged, and that nesting depth returns to zero after both success and failure.
 */
#include "codec/errors.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"

namespace ze::codec {
namespace {

// Each call puts its segment in front of those already there, so the calls run from the innermost
// field to the outermost type. A variant is joined by "::", a field by "." and an index by
// brackets with no separator.
TEST(DecodePath, DisplaysSegmentsOutermostFirst) {
  DecodeError error = DecodeError(MissingField{"Inner", "port", 4})
                          .at_field("port", 4)
                          .at_list_index(2)
                          .at_field("config", 1)
                          .at_variant("Running", 3)
                          .at_type("T");
  EXPECT_EQ(error.path()->to_string(), "T::Running.config[2].port");
  EXPECT_EQ(error.to_string(), "T::Running.config[2].port: missing field port (4) for Inner");
  ASSERT_TRUE(error.as<MissingField>());
}

// A leading field drops its dot, but a leading variant keeps the "::". The index 2^40 would not
// survive being stored in 32 bits.
TEST(DecodePath, FirstSegmentRules) {
  EXPECT_EQ(DecodeError(MissingVersion{}).at_field("f", 0).path()->to_string(), "f");
  EXPECT_EQ(DecodeError(MissingVersion{}).at_variant("V", 0).path()->to_string(), "::V");
  EXPECT_EQ(DecodeError(MissingVersion{}).at_list_index(0).path()->to_string(), "[0]");
  EXPECT_EQ(DecodeError(MissingVersion{}).at_list_index(1ull << 40).path()->to_string(), "[1099511627776]");
}

// Adding a second segment extends the existing path instead of nesting another wrapper, so there
// are two segments around one MissingField. The type was added last and is therefore segment 0.
TEST(DecodePath, WrappingKeepsOnePathAndTheOriginalSource) {
  DecodeError error = DecodeError(MissingField{"T", "f", 1}).at_field("f", 1).at_type("T");
  EXPECT_EQ(error.path()->segments.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TypeSegment>(error.path()->segments[0]));
  EXPECT_EQ(error.to_string(), "T.f: missing field f (1) for T");
  EXPECT_EQ(error.debug_string(),
            "AtPath { path: DecodePath { segments: [Type { name: \"T\" }, Field { name: \"f\", wire_index: 1 }] }, "
            "source: MissingField { type_name: \"T\", field_name: \"f\", index: 1 } }");
  DecodeError copy = error;  // deep copy
  EXPECT_EQ(copy, error);
}

// An error without a path prints once. With a path, its own text already includes the source's
// message, and the chain then prints the source again, followed by the source's cause. That is why
// the UTF-8 message appears twice.
TEST(ErrorChain, ShowsTheSourceAgainAfterAPath) {
  EXPECT_EQ(display_error_chain(DecodeError(UnsupportedVersion{7})), "unsupported codec version 7 (current: 2)");
  DecodeError utf8 = DecodeError(InvalidUtf8{"String", Utf8Error{0, 1}}).at_field("f", 0).at_type("T");
  EXPECT_EQ(display_error_chain(utf8),
            "T.f: String is not valid UTF-8: String is not valid UTF-8: "
            "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(display_error_chain(EncodeError(OffsetOverflow{"Vec<u8> length"})),
            "Vec<u8> length does not fit in the wire integer width: "
            "out of range integral type conversion attempted");
}

TEST(ErrorDisplay, EveryVariantText) {
  // The numbers in a pair differ, so swapped arguments would show: InvalidListPayloadSize takes
  // the item size first, though its text gives the payload length first. InvalidUrl prints no
  // parse reason, as that belongs to the error chain.
  const std::pair<DecodeError, const char*> decode[] = {
      {UnknownVariant{"Region", 0}, "unknown variant index 0 for Region"},
      {FieldOutOfBounds{"field slice"}, "field slice is out of bounds"},
      {InvalidUrl{url::ParseError::relative_url_without_base}, "invalid URL"},
      {InvalidBool{2}, "invalid bool discriminant: 2"},
      {InvalidArraySize{"bool", 1, 2}, "bool: expected 1 bytes, got 2"},
      {InvalidListPayloadSize{16, 17}, "fixed-size list payload length 17 is not divisible by item size 16"},
      {InvalidUuidSize{15}, "UUID must be 16 bytes, got 15"},
      {NotMonotonic{"list item"}, "list item offsets are not monotonic"},
      {Allocation{"list decode", 9}, "list decode allocation failed for 9 items"},
      {NestingDepthBudgetExceeded{1, 2}, "decode nesting depth budget exceeded: maximum 1, attempted depth 2"},
      {CollectionItemBudgetExceeded{3, 4}, "decode collection item budget exceeded: maximum 3, attempted total 4"},
      {OwnedAllocationBudgetExceeded{5, 6},
       "decode owned allocation budget exceeded: maximum 5 bytes, attempted total 6 bytes"},
  };
  for (const auto& [error, text] : decode) EXPECT_EQ(error.to_string(), text);
  EXPECT_EQ(EncodeError(BufferShrank{"message field"}).to_string(),
            "message field truncated the codec output buffer while encoding");
  EXPECT_EQ(EncodeError(InvalidFixedSizeField{"fixed-size list item", 16, 15}).to_string(),
            "fixed-size list item: expected 16 bytes, encoded 15");
}

// The limits are depth, items and bytes, here unlimited, 3 and 5. After 3 bytes, another 3 would
// make 6, so the charge fails and the total stays at 3. Reaching a limit exactly is allowed, as
// the charge of 3 items shows.
TEST(Budget, ChargesSaturateAndFailWithoutMoving) {
  DecodeBudget budget(DecodeLimits{kUnlimited, 3, 5});
  ASSERT_TRUE(budget.charge_owned_bytes(3));
  auto over = budget.charge_owned_bytes(3);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(),
            "decode owned allocation budget exceeded: maximum 5 bytes, attempted total 6 bytes");
  EXPECT_EQ(budget.owned_bytes, 3u);
  ASSERT_TRUE(budget.charge_items(3));
  EXPECT_FALSE(budget.charge_items(1));
  EXPECT_EQ(budget.collection_items, 3u);
  // With counting off, even 100 items pass a limit that is already used up.
  budget.count_items = false;
  EXPECT_TRUE(budget.charge_items(100));

  DecodeBudget unlimited(DecodeLimits{kUnlimited, kUnlimited, kUnlimited});
  // The first charge fills the counter to its maximum. Plain addition would wrap on the second,
  // whereas a saturated total equals the limit and so passes.
  EXPECT_TRUE(unlimited.charge_owned_bytes(kUnlimited));
  EXPECT_TRUE(unlimited.charge_owned_bytes(kUnlimited));  // saturates, never exceeds
}

// The outer call takes depth to 1, the maximum, and the inner one fails when it tries 2. Depth
// must then be back at 0, or a failed decode would use up nesting for later ones on the same
// budget.
TEST(Budget, DepthGuardRestoresDepthEitherWay) {
  DecodeBudget budget(DecodeLimits{1, kUnlimited, kUnlimited});
  auto inner_fails = decode_nested(budget, [&] {
    EXPECT_EQ(budget.depth, 1u);
    return decode_nested(budget, [] { return DecodeStatus{}; });
  });
  ASSERT_FALSE(inner_fails);
  EXPECT_EQ(inner_fails.error().to_string(), "decode nesting depth budget exceeded: maximum 1, attempted depth 2");
  EXPECT_EQ(budget.depth, 0u);

  // With tracking off, the same two levels pass under a maximum of 1 and the depth is never left
  // raised.
  budget.track_depth = false;
  EXPECT_TRUE(decode_nested(budget, [&] { return decode_nested(budget, [] { return DecodeStatus{}; }); }));
  EXPECT_EQ(budget.depth, 0u);
}

}  // namespace
}  // namespace ze::codec
