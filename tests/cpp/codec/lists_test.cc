/*
 * Pins the wire bytes of lists and maps by encoding values to exact hex and decoding hand-written
 * bytes back. Both directions call ValueCodec directly, so no message header or version byte
 * surrounds a value. Two list layouts appear: variable-size items carry a count and an offset
 * table, while fixed-size items lie back to back. Malformed input is judged by its complete error
 * text, with the element index as the path where one element is at fault.
 */
#include "codec/lists.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"

namespace ze::codec {
namespace {

using fixtures::hex;
using fixtures::to_hex;

template <class V>
Buffer encode_value(const V& value) {
  Buffer buffer;
  EXPECT_TRUE(ValueCodec<V>::encode(buffer, value));
  return buffer;
}

template <class V>
Result<V, DecodeError> decode_value(const std::vector<std::uint8_t>& bytes) {
  DecodeBudget budget(peer_limits(bytes.size()));
  V value{};
  auto status = ValueCodec<V>::decode(bytes, budget, value);
  if (!status) return fail(std::move(status).error());
  return value;
}

using Texts = std::vector<std::string>;
using Uuids = std::vector<Uuid>;

TEST(Lists, Layouts) {
  EXPECT_EQ(to_hex(encode_value(Texts{})), "00 00 00 00 00 00 00 00");
  EXPECT_TRUE(encode_value(Uuids{}).empty());
  // Two texts need three offsets, one more than the count: 0, 1 and 3. Neighbouring offsets bound
  // an item, so "a" is data bytes 0..1 and "bc" is 1..3.
  EXPECT_EQ(to_hex(encode_value(Texts{"a", "bc"})),
            to_hex(hex("02 00 00 00 | 00 00 00 00 01 00 00 00 03 00 00 00 | 61 62 63")));
  EXPECT_EQ(*decode_value<Texts>(hex("00 00 00 00 00 00 00 00")), Texts{});
  EXPECT_EQ(*decode_value<Uuids>({}), Uuids{});
  EXPECT_EQ(to_hex(encode_value(std::vector<std::uint16_t>{1, 2})), "01 00 02 00");
  EXPECT_EQ(*decode_value<std::vector<std::int64_t>>(hex("ff ff ff ff ff ff ff ff 02 00 00 00 00 00 00 00")),
            (std::vector<std::int64_t>{-1, 2}));
}

TEST(Lists, HeaderErrors) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The count and table take 4 + 4 * (count + 1) bytes, so a count of 2 asks for 16 where 12 are
  // given. In the last case the table is complete, but its end offset 5 runs past the single data
  // byte.
  const Case cases[] = {
      {"01 02 03", "u32 slice is out of bounds"},
      {"ff ff ff ff", "list offset table is out of bounds"},
      {"02 00 00 00 00 00 00 00 00 00 00 00", "list offset table too short: needed 16 bytes, got 12"},
      {"01 00 00 00 00 00 00 00 05 00 00 00 61", "list payload extends beyond input is out of bounds"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_value<Texts>(hex(c.bytes)).error().to_string(), c.error) << c.bytes;
  EXPECT_EQ(decode_value<Uuids>(std::vector<std::uint8_t>(17)).error().to_string(),
            "fixed-size list payload length 17 is not divisible by item size 16");
}

TEST(Lists, ElementChecksAndLeniency) {
  // Offsets 0, 5, 3 over 5 data bytes: element 0 reads, element 1 is not monotonic.
  auto not_monotonic = decode_value<Texts>(hex("02 00 00 00 00 00 00 00 05 00 00 00 03 00 00 00 61 62 63 64 65"));
  EXPECT_EQ(not_monotonic.error().to_string(), "[1]: list item offsets are not monotonic");
  // off[0] = 2: the first two data bytes are ignored, as is the tail.
  EXPECT_EQ(*decode_value<Texts>(hex("01 00 00 00 02 00 00 00 03 00 00 00 78 78 61 79 79")), Texts{"a"});
  auto bad_text = decode_value<Texts>(hex("02 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 61 ff"));
  EXPECT_EQ(bad_text.error().to_string(), "[1]: String is not valid UTF-8");
}

TEST(Lists, MessageElementsNeedTheirOwnBytes) {
  // 1,000 messages claimed over 4 data bytes: element 0 is empty and fails
  // before anything close to 1,000 elements is reserved.
  const std::uint32_t count = 1000;
  Buffer bytes;
  push_u32(bytes, count);
  // Writes 1,001 offsets, all zero except the last, which is 4, so only element 999 would own the
  // data bytes.
  for (std::uint32_t i = 0; i <= count; ++i) push_u32(bytes, i == count ? 4 : 0);
  push_u32(bytes, 0);
  auto decoded = decode_value<std::vector<fixtures::Inner>>(bytes);
  ASSERT_FALSE(decoded);  // element 0 spans 0..0: an empty message
  EXPECT_EQ(decoded.error().to_string(), "[0]: codec struct message too short: needed 4 bytes, got 0");
}

TEST(Maps, WrittenInKeyOrder) {
  // Map entries carry no offset table: after the count, each key and each value has its own length
  // in front.
  std::map<std::string, std::string> map{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(to_hex(encode_value(map)),
            to_hex(hex("02 00 00 00 | 01 00 00 00 61 01 00 00 00 31 | 01 00 00 00 62 01 00 00 00 32")));
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(*decode_value<Map>(encode_value(map)), map);
}

}  // namespace
}  // namespace ze::codec
