/*
 * Checks trace events on the wire: their layout against a table, two messages byte for byte, a
 * round trip of each variant, and the decoder's answers to unusual or broken input. Payloads here
 * are whole ones, version byte included, and go through the local decode() helper, so error paths
 * begin with rpc_wire::TraceEvent. Broken input is built slot by slot with the wire helpers. Slots
 * the decoder does not know are passed over, while an unknown variant, a missing required slot or
 * a wrong width is an error.
 */
#include "rpc_wire/trace_event.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "support/schema_rows.h"
#include "support/wire.h"

namespace ze::rpc_wire {
namespace {

using namespace ze::test;
using codec::fixtures::hex;
using codec::fixtures::to_hex;

// Optional slots may stand before required ones: parent_id is slot 1 of NewSpan and slot 0 of
// Event. An event without a parent therefore keeps the numbers of the slots behind it, with an
// absent entry in the gap. Rows that begin with # are remarks inside the table.
constexpr std::string_view kLayout = R"(
rpc_wire::TraceEvent | enum TraceEvent strict
  | variant Begin 0
  | Begin.trace_id 0 string optional
  | variant NewSpan 1
  | NewSpan.id 0 u64 required
  | NewSpan.parent_id 1 u64 optional
  | NewSpan.metadata 2 rpc_wire::TraceMetadata required
  | NewSpan.fields 3 list<rpc_wire::Field> required
  | variant SpanRecord 2
  | SpanRecord.id 0 u64 required
  | SpanRecord.fields 1 list<rpc_wire::Field> required
  | variant SpanEntered 3
  | SpanEntered.id 0 u64 required
  | variant SpanExited 4
  | SpanExited.id 0 u64 required
  | variant SpanClosed 5
  | SpanClosed.id 0 u64 required
  | SpanClosed.duration_us 1 u64 required
  | variant Event 6
  | Event.parent_id 0 u64 optional
  | Event.metadata 1 rpc_wire::TraceMetadata required
  | Event.fields 2 list<rpc_wire::Field> required
rpc_wire::TraceMetadata | struct TraceMetadata fields
  | name 0 string required
  | target 1 string required
  | level 2 rpc_wire::TraceLevel required
  | file 3 string optional
  | line 4 u32 optional
# Only the five wire indices are fixed; the names are ours.
rpc_wire::TraceLevel | enum TraceLevel strict
  | variant Trace 0
  | variant Debug 1
  | variant Info 2
  | variant Warn 3
  | variant Error 4
rpc_wire::Field | struct Field fields
  | key 0 string required
  | value 1 string required
)";

TEST(TraceEvents, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  // One call is enough: TraceMetadata, TraceLevel and Field have rows in the table and are reached
  // through the fields of the event's variants.
  registry.type_ref<TraceEvent>();
  for (const auto& difference : layout_differences(registry, parse_layout_table(kLayout), {})) {
    ADD_FAILURE() << difference;
  }
}

// Takes a whole payload, so callers that build a bare body have to wrap it in versioned() first.
Result<TraceEvent, codec::DecodeError> decode(const Buffer& payload) {
  return codec::decode_versioned_unbounded<TraceEvent>(payload);
}

TEST(TraceEvents, WorkedExamplesByteForByte) {
  const Buffer begin = hex("02 00 00 00 00 00 00 00 00");
  // One version byte, four for variant 0 and four for a slot count of 0. The unset trace_id is the
  // last slot, and the encoder leaves it out altogether instead of writing an absent entry.
  ASSERT_EQ(begin.size(), 9u);
  auto decoded_begin = decode(begin);
  ASSERT_TRUE(decoded_begin) << decoded_begin.error().to_string();
  EXPECT_EQ(*decoded_begin, TraceEvent{Begin{}});
  EXPECT_EQ(to_hex(*codec::encode_to_vec(TraceEvent{Begin{}})), to_hex(begin));

  // After the version byte come variant 5, two slots, and their entries: id at offset 0 and
  // duration_us at offset 8, each 8 bytes long. Then the little-endian values, where 07 is 7 and
  // fa is 250. That makes 1 + 4 + 4 + 16 + 16 = 41 bytes.
  const Buffer closed = hex(
      "02 | 05 00 00 00 | 02 00 00 00 | 00 00 00 00 08 00 00 00 | 08 00 00 00 08 00 00 00 |"
      " 07 00 00 00 00 00 00 00 | fa 00 00 00 00 00 00 00");
  ASSERT_EQ(closed.size(), 41u);
  auto decoded_closed = decode(closed);
  ASSERT_TRUE(decoded_closed) << decoded_closed.error().to_string();
  const TraceEvent expected = SpanClosed{7, 250};
  EXPECT_EQ(*decoded_closed, expected);
  EXPECT_EQ(to_hex(*codec::encode_to_vec(expected)), to_hex(closed));
}

TEST(TraceEvents, EveryVariantRoundTrips) {
  const TraceMetadata meta{"call", "platform::rpc", TraceLevel::info, "rpc.rs", 42};
  // The samples vary what may be left out: a parent set and unset, field lists filled and empty,
  // and metadata with both file and line, with neither, and with line alone, where an absent slot
  // 3 precedes a present slot 4.
  const TraceEvent events[] = {
      Begin{"4bf92f3577b34da6a3ce929d0e0e4736"},
      NewSpan{1, std::nullopt, meta, {{"op", "vm.get"}, {"vm", "web"}}},
      NewSpan{2, 1, TraceMetadata{"db", "platform::db", TraceLevel::debug, std::nullopt, std::nullopt}, {}},
      SpanRecord{2, {{"rows", "1"}}},
      SpanEntered{2},
      SpanExited{2},
      SpanClosed{2, 1'500},
      Event{1, TraceMetadata{"retry", "platform::rpc", TraceLevel::warn, std::nullopt, 7}, {{"attempt", "2"}}},
      Event{std::nullopt, meta, {}},
  };
  for (const auto& event : events) {
    auto payload = codec::encode_to_vec(event);
    ASSERT_TRUE(payload);
    auto back = decode(*payload);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, event);
  }
}

TEST(TraceEvents, LenientAboutSlotsItDoesNotName) {
  // Begin whose slot 0 is present and empty: a present, empty trace id.
  auto empty_id = decode(versioned(enum_message(0, {{0, {}}})));
  ASSERT_TRUE(empty_id);
  // Present with no bytes is an empty string, not nullopt; the nine-byte Begin above, which has no
  // slot 0, is the nullopt case.
  EXPECT_EQ(std::get<Begin>(*empty_id).trace_id, std::optional<std::string>(""));
  // SpanEntered reads slot 0 and ignores the other two.
  auto entered = decode(versioned(enum_message(3, {{0, u64le(9)}, {1, text("?")}, {2, Buffer(3)}})));
  ASSERT_TRUE(entered);
  EXPECT_EQ(std::get<SpanEntered>(*entered).id, 9u);
  // An Event without parent_id, and metadata without file and line.
  const Buffer meta = struct_message({{0, text("n")}, {1, text("t")}, {2, enum_message(0)}});
  // Slot 0 is not given, so the builder has to mark it absent for metadata and fields to keep
  // numbers 1 and 2.
  auto event = decode(versioned(enum_message(6, {{1, meta}, {2, message_list({})}})));
  ASSERT_TRUE(event) << event.error().to_string();
  EXPECT_FALSE(std::get<Event>(*event).parent_id);
  EXPECT_FALSE(std::get<Event>(*event).metadata.file);
  EXPECT_FALSE(std::get<Event>(*event).metadata.line);
  EXPECT_TRUE(std::get<Event>(*event).fields.empty());
}

TEST(TraceEvents, HostileInputsGiveTheirTextsAndPaths) {
  const Buffer meta = struct_message({{0, text("n")}, {1, text("t")}, {2, enum_message(2)}});
  const Buffer field = struct_message({{0, text("k")}, {1, text("v")}});
  struct Case {
    std::string name;
    Buffer payload;
    std::string error;
  };
  // For "line of 3 bytes", meta ends at slot 2, so adding slot 4 leaves slot 3, file, absent; that
  // is allowed, and the width of line is the fault. List indices count from 0, so the third field
  // is fields[2], and 0xFF occurs nowhere in UTF-8. The last two cases fail on the version byte,
  // so their texts have no path; the version 3 bytes are otherwise those of an empty Begin.
  const Case cases[] = {
      {"variant 7", versioned(enum_message(7)), "rpc_wire::TraceEvent: unknown variant index 7 for TraceEvent"},
      {"NewSpan without metadata", versioned(enum_message(1, {{0, u64le(1)}, {3, message_list({})}})),
       "rpc_wire::TraceEvent::NewSpan.metadata: missing field metadata (2) for TraceEvent"},
      {"level 5 inside an Event",
       versioned(enum_message(
           6, {{1, struct_message({{0, text("n")}, {1, text("t")}, {2, enum_message(5)}})}, {2, message_list({})}})),
       "rpc_wire::TraceEvent::Event.metadata.level: unknown variant index 5 for TraceLevel"},
      {"line of 3 bytes",
       versioned(enum_message(6, {{1, with_extra_slot(meta, 4, Buffer(3))}, {2, message_list({})}})),
       "rpc_wire::TraceEvent::Event.metadata.line: u32: expected 4 bytes, got 3"},
      {"SpanRecord without fields", versioned(enum_message(2, {{0, u64le(1)}})),
       "rpc_wire::TraceEvent::SpanRecord.fields: missing field fields (1) for TraceEvent"},
      {"bad key of the third field",
       versioned(enum_message(6, {{1, meta},
                                  {2, message_list({field, field, struct_message({{0, Buffer{0xFF}}, {1, text("v")}})})}})),
       "rpc_wire::TraceEvent::Event.fields[2].key: String is not valid UTF-8"},
      {"field without value",
       versioned(enum_message(2, {{0, u64le(1)}, {1, message_list({struct_message({{0, text("k")}})})}})),
       "rpc_wire::TraceEvent::SpanRecord.fields[0].value: missing field value (1) for Field"},
      {"id of 4 bytes", versioned(enum_message(4, {{0, u32le(1)}})),
       "rpc_wire::TraceEvent::SpanExited.id: u64: expected 8 bytes, got 4"},
      {"empty payload", {}, "codec message is empty — no version byte"},
      {"version 3", Buffer{3, 0, 0, 0, 0, 0, 0, 0, 0}, "unsupported codec version 3 (current: 2)"},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.payload);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().to_string(), c.error) << c.name;
  }

  // The NewSpan case as segments: Type, Variant NewSpan (1), Field metadata (2).
  auto missing = decode(versioned(enum_message(1, {{0, u64le(1)}, {3, message_list({})}})));
  ASSERT_TRUE(missing.error().path());
  const auto& segments = missing.error().path()->segments;
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(std::get<codec::TypeSegment>(segments[0]).name, "rpc_wire::TraceEvent");
  // Segments carry wire indices beside the names seen in the text, so a caller can tell where a
  // decode failed without parsing the message.
  EXPECT_EQ(std::get<codec::VariantSegment>(segments[1]).wire_index, 1u);
  EXPECT_EQ(std::get<codec::FieldSegment>(segments[2]).wire_index, 2u);
  // The cause is kept as its own type, apart from the path. Its type_name is the short TraceEvent,
  // while the first segment has the full path.
  const auto* cause = missing.error().as<codec::MissingField>();
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause->type_name, "TraceEvent");
  EXPECT_EQ(cause->field_name, "metadata");
}

TEST(TraceEvents, NewerPeersMayAddSlots) {
  // Both parent_id and the metadata's optional slots are filled here, so an extra slot comes after
  // a complete set of known ones.
  const TraceEvent span = NewSpan{1, 2, TraceMetadata{"n", "t", TraceLevel::error, "f.rs", 3}, {{"k", "v"}}};
  EXPECT_TRUE(ignores_extra_slot(span));
  EXPECT_TRUE(ignores_extra_slot(TraceMetadata{"n", "t", TraceLevel::trace, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace ze::rpc_wire
