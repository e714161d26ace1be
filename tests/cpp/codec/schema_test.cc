#include "codec/schema.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/fixtures.h"
#include "codec/schema_json.h"
#include "codec/variant_text.h"

namespace ze::codec {

// A value whose encoder writes a byte and then fails, to show roll-back.
struct Poison {
  friend bool operator==(Poison, Poison) { return true; }
};
template <>
struct ValueCodec<Poison> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "poison";
  static DecodeStatus decode(Bytes, DecodeBudget&, Poison&) { return {}; }
  static EncodeStatus encode(Buffer& buffer, Poison) {
    buffer.push_back(0xEE);
    return fail(EncodeError(BufferShrank{"poison"}));
  }
};

namespace fixtures {
struct Poisoned {
  std::string a;
  std::string b;
  Poison c;
};
constexpr auto schema_of(Tag<Poisoned>) {
  return message<Poisoned>("fixtures::Poisoned", field<0>("a", &Poisoned::a), field<1>("b", &Poisoned::b),
                           field<2>("c", &Poisoned::c));
}
}  // namespace fixtures

namespace {

using namespace fixtures;

Outer full_outer() {
  Outer o;
  o.inner.name = "in";
  o.spare = Inner{"spare"};
  o.items = {Inner{"x"}, Inner{"y"}};
  o.flag = true;
  o.enabled = false;
  o.color = Color::blue;
  o.phase = Phase{Running{"host", 42, {"a", "b"}}};
  o.blob = {1, 2, 3};
  return o;
}

TEST(Schema, RoundTripsEveryKindOfField) {
  const Outer o = full_outer();
  auto payload = encode_to_vec(o);
  ASSERT_TRUE(payload);
  auto back = decode_versioned_unbounded<Outer>(*payload);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, o);
}

TEST(Schema, AbsentSlotsReadAsDefaults) {
  // Only fields 0 and 5 present: the defaulted ones take their defaults.
  Buffer body;
  {
    MessageWriter w = begin_struct_message(body, 6);
    ASSERT_TRUE(detail::encode_field(w, 0, Inner{"in"}));
    ASSERT_TRUE(detail::encode_field(w, 5, Color::green));
    ASSERT_TRUE(w.finish());
  }
  auto decoded = decode_body<Outer>(body);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_TRUE(decoded->items.empty());
  EXPECT_FALSE(decoded->flag);
  EXPECT_TRUE(decoded->enabled);
  EXPECT_FALSE(decoded->spare);
  EXPECT_FALSE(decoded->phase);
  EXPECT_TRUE(decoded->blob.empty());
}

TEST(Schema, SlotCountFollowsTheHighestPresentField) {
  EXPECT_EQ(to_hex(encode_body(Shuffled{})), "00 00 00 00");
  EXPECT_EQ(encode_body(Shuffled{std::nullopt, std::nullopt, 7}).size(), 4u + 16 + 4);
  // Written in ascending wire index although declared c, a, b.
  EXPECT_EQ(to_hex(encode_body(Shuffled{3, 1, std::nullopt})),
            to_hex(hex("03 00 00 00 | 00 00 00 00 04 00 00 00 | ff ff ff ff 00 00 00 00 | 04 00 00 00 04 00 00 00 |"
                       " 01 00 00 00 03 00 00 00")));
}

TEST(Schema, DecodesInDeclarationOrder) {
  // Both a (0) and c (2) malformed: c is declared first and is reported.
  auto bytes = hex("03 00 00 00 | 00 00 00 00 01 00 00 00 | ff ff ff ff 00 00 00 00 | 01 00 00 00 02 00 00 00 | 01 02 03");
  EXPECT_EQ(decode_body<Shuffled>(bytes).error().to_string(), "c: u32: expected 4 bytes, got 2");
}

TEST(Schema, FieldErrorsAndTheirSegments) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      // Required field beyond the slot count.
      {"00 00 00 00", "inner: missing field inner (0) for Outer"},
      // Required field pointing past the end: under its Field segment.
      {"01 00 00 00 00 00 00 00 09 00 00 00", "inner: field slice is out of bounds"},
      // Optional field pointing past the end: no Field segment.
      {"02 00 00 00 | 00 00 00 00 0c 00 00 00 | 0c 00 00 00 09 00 00 00 | 01 00 00 00 00 00 00 00 00 00 00 00",
       "field slice is out of bounds"},
      // Optional struct present with length 0.
      {"02 00 00 00 | 00 00 00 00 0c 00 00 00 | 0c 00 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00 00 00 00 00",
       "spare: codec struct message too short: needed 4 bytes, got 0"},
      // A nested message's own missing field.
      {"01 00 00 00 00 00 00 00 04 00 00 00 | 00 00 00 00", "inner.name: missing field name (0) for Inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body<Outer>(hex(c.bytes)).error().to_string(), c.error) << c.bytes;

  // An optional text present with length 0 is the empty text.
  auto empty_note = hex("03 00 00 00 | 00 00 00 00 01 00 00 00 | 01 00 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00 | 07");
  auto sample = decode_body<Sample>(empty_note);
  ASSERT_TRUE(sample) << sample.error().to_string();
  EXPECT_EQ(sample->note, std::optional<std::string>(""));
}

TEST(Schema, Enums) {
  // Open: unknown index kept whatever its slots hold; strict: refused by name.
  auto unknown = hex("09 00 00 00 01 00 00 00 ff 00 00 00 ff 00 00 00");
  EXPECT_EQ(std::get<Unknown>(*decode_body<Phase>(unknown)).index, 9u);
  EXPECT_EQ(decode_body<StrictPhase>(unknown).error().to_string(), "unknown variant index 9 for StrictPhase");
  // A unit variant ignores its slots.
  EXPECT_TRUE(std::holds_alternative<Idle>(*decode_body<Phase>(hex("02 00 00 00 03 00 00 00" + std::string(48, '0')))));
  // A newtype variant's path names the variant twice.
  auto short_count = hex("05 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 09 00");
  EXPECT_EQ(decode_body<Phase>(short_count).error().to_string(), "::Count.Count: u32: expected 4 bytes, got 2");
  // Missing required field of a fields variant: MissingField names the enum.
  EXPECT_EQ(decode_body<Phase>(hex("07 00 00 00 00 00 00 00")).error().to_string(),
            "::Running.host: missing field host (0) for Phase");
  // Fieldless enums.
  EXPECT_EQ(to_hex(encode_body(Color::blue)), "04 00 00 00 00 00 00 00");
  EXPECT_EQ(*decode_body<Color>(hex("04 00 00 00 00 00 00 00")), Color::blue);
  EXPECT_EQ(decode_body<Color>(hex("03 00 00 00 00 00 00 00")).error().to_string(), "unknown variant index 3 for Color");
  EXPECT_EQ(static_cast<std::uint32_t>(*decode_body<Stage>(hex("2a 00 00 00 00 00 00 00"))), 42u);
  EXPECT_EQ(variant_name(Stage::ready), "Ready");
  EXPECT_EQ(variant_name(static_cast<Stage>(42)), "");
  // Round trip of an unknown value keeps its index.
  EXPECT_EQ(to_hex(encode_body(Phase{Unknown{9}})), "09 00 00 00 00 00 00 00");
}

TEST(Schema, VariantTextsFollowTheDeclaredNames) {
  EXPECT_EQ(variant_text(Color::blue), "blue");
  EXPECT_EQ(variant_text(Color::green, TextCase::upper), "GREEN");
  EXPECT_EQ(variant_name_text("NetworkEgress", TextCase::snake), "network_egress");
  EXPECT_EQ(variant_name_text("NetworkEgress", TextCase::upper), "NETWORK_EGRESS");
  EXPECT_EQ(variant_name_text("ClickHouse", TextCase::lower), "clickhouse");
  // An index the open enum does not declare reads as the caller's fallback.
  EXPECT_EQ(variant_text(Stage::ready), "ready");
  EXPECT_EQ(variant_text(static_cast<Stage>(7)), "");
  EXPECT_EQ(variant_text(static_cast<Stage>(7), TextCase::snake, "unknown"), "unknown");
}

TEST(Schema, UnitAndEmptyStructs) {
  EXPECT_TRUE(decode_body<UnitReply>(hex("00 00 00 00")));
  EXPECT_EQ(decode_body<UnitReply>(hex("01 00 00 00 00 00 00 00 00 00 00 00")).error().to_string(),
            "unit wire value contained fields is out of bounds");
  // N = 5 with only slot 3 present: slot 0 absent, so it decodes.
  std::string five = "05 00 00 00";
  for (int i = 0; i < 5; ++i) five += i == 3 ? " 00 00 00 00 00 00 00 00" : " ff ff ff ff 00 00 00 00";
  EXPECT_TRUE(decode_body<UnitReply>(hex(five)));
  EXPECT_TRUE(decode_body<EmptyReply>(hex("01 00 00 00 00 00 00 00 00 00 00 00")));
  EXPECT_EQ(to_hex(encode_body(UnitReply{})), "00 00 00 00");
}

TEST(Schema, DepthLimits) {
  Outer o = full_outer();
  DecodeBudget budget(DecodeLimits{1, kUnlimited, kUnlimited});
  auto shallow = decode_message<Outer>(encode_body(o), budget);
  EXPECT_EQ(shallow.error().to_string(), "inner: decode nesting depth budget exceeded: maximum 1, attempted depth 2");
  EXPECT_EQ(budget.depth, 0u);

  // Peer data is bounded at 512 levels whatever the other limits.
  auto chain = [](int depth) {
    Node root{"0", {}};
    Node* at = &root;
    for (int i = 1; i < depth; ++i) {
      at->children.push_back(Node{std::to_string(i), {}});
      at = &at->children.back();
    }
    return root;
  };
  // Each level is a message plus its list: depth n costs 2n - 1 levels.
  auto ok = encode_to_vec(chain(256));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(decode_versioned_unbounded<Node>(*ok));
  auto deep = encode_to_vec(chain(300));
  ASSERT_TRUE(deep);
  auto refused = decode_versioned_unbounded<Node>(*deep);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().as<NestingDepthBudgetExceeded>());
  EXPECT_EQ(refused.error().as<NestingDepthBudgetExceeded>()->max, 512u);
  EXPECT_EQ(refused.error().as<NestingDepthBudgetExceeded>()->attempted, 513u);
}

TEST(Schema, FailedEncodeLeavesTheBufferAsItWas) {
  Buffer buffer = {0xAB};
  auto status = encode_versioned(Poisoned{"a", "b", {}}, buffer);
  ASSERT_FALSE(status);
  EXPECT_EQ(buffer, (Buffer{0xAB}));
  EXPECT_FALSE(encode_to_vec(std::vector<Poisoned>{Poisoned{}}));
}

TEST(Schema, DescribesItselfAsJson) {
  SchemaRegistry registry;
  EXPECT_EQ(registry.type_ref<Outer>(), "{\"ref\": \"fixtures::Outer\"}");
  EXPECT_TRUE(registry.contains("fixtures::Inner"));
  EXPECT_TRUE(registry.contains("fixtures::Phase"));
  EXPECT_TRUE(registry.contains("fixtures::Color"));
  const std::string json = registry.types_json();
  EXPECT_NE(json.find("{\"name\": \"enabled\", \"index\": 4, \"type\": \"bool\", \"presence\": \"default\", "
                      "\"default\": true}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\": \"items\", \"index\": 2, \"type\": {\"list\": {\"ref\": \"fixtures::Inner\"}}"),
            std::string::npos);
  EXPECT_NE(json.find("\"fixtures::Phase\": {\"kind\": \"enum\", \"name\": \"Phase\", \"open\": true"),
            std::string::npos);
  EXPECT_NE(json.find("{\"name\": \"Count\", \"index\": 5, \"fields\": [{\"name\": \"Count\", \"index\": 0, "
                      "\"type\": \"u32\", \"presence\": \"required\"}]}"),
            std::string::npos);
}

}  // namespace
}  // namespace ze::codec
