/*
 * Checks the message layer on its own: the version byte, the slot table, the slices cut from it
 * and the writer that fills it. Full payloads are first compared byte for byte, then damaged
 * headers and slots are opened through the struct and enum views. A slot is an offset and a
 * length, with offsets counted from the end of the table. The writer tests depend on scope,
 * because a MessageWriter that dies without finish() takes its partial message out of the buffer.
 */
#include "codec/message.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"

namespace ze::codec {
namespace {

using fixtures::hex;
using fixtures::Sample;
using fixtures::to_hex;

TEST(Message, WorkedExampleStructPayloadBytes) {
  Sample sample{7, std::nullopt, "ab"};
  auto payload = encode_to_vec(sample);
  ASSERT_TRUE(payload);
  // Reads as version 2, three slots, then the payload. Slot 0 is (0, 1) for the byte 07, slot 1
  // has the offset ff ff ff ff that marks the absent note, and slot 2 is (1, 2) for "ab".
  EXPECT_EQ(to_hex(*payload), to_hex(hex("02 | 03 00 00 00 | 00 00 00 00 01 00 00 00 | ff ff ff ff 00 00 00 00 |"
                                         " 01 00 00 00 02 00 00 00 | 07 61 62")));
  auto back = decode_versioned_unbounded<Sample>(*payload);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample);
}

TEST(Message, WorkedExampleEnumMessages) {
  // An enum message puts the variant index, here 5, before the slot count. The one slot (0, 4)
  // covers the u32 9, while Idle below holds no data and ends after a zero slot count.
  EXPECT_EQ(to_hex(fixtures::encode_body(fixtures::Phase{fixtures::Count{9}})),
            to_hex(hex("05 00 00 00 | 01 00 00 00 | 00 00 00 00 04 00 00 00 | 09 00 00 00")));
  EXPECT_EQ(to_hex(fixtures::encode_body(fixtures::Phase{fixtures::Idle{}})), "02 00 00 00 00 00 00 00");
}

TEST(Message, TopLevelVersionErrorsCarryNoPath) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::string text;
  };
  // A version below the current 2 needs a migrator for the next step up, so 0 reports 0 → 1 and 1
  // reports 1 → 2. A version above 2 is refused as unsupported.
  const Case cases[] = {
      {{}, "codec message is empty — no version byte"},
      {{0}, "no migrator registered for codec version 0 → 1"},
      {{1}, "no migrator registered for codec version 1 → 2"},
      {{255}, "unsupported codec version 255 (current: 2)"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_versioned_unbounded<Sample>(c.payload);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().has_path());
    EXPECT_EQ(decoded.error().to_string(), c.text);
  }
}

TEST(Message, VersionByteAloneFailsUnderTheFullTypeName) {
  auto decoded = decode_versioned_unbounded<Sample>(std::vector<std::uint8_t>{2});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(),
            "fixtures::Sample: codec struct message too short: needed 4 bytes, got 0");
}

TEST(Message, ViewHeaderChecks) {
  auto bytes = hex("02 00 00 00 00 00 00 00 00 00 00");  // N = 2 in 11 bytes
  auto view = open_struct_view(bytes);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().to_string(), "struct slot table too short: needed 20 bytes, got 11");

  // The size is 4 + 8 * 4294967295 = 34359738364, which does not fit in 32 bits. Arithmetic that
  // wrapped would give a small number and let this 12-byte input through. The enum header below is
  // 4 bytes longer, and so is its total.
  auto huge = hex("ff ff ff ff 00 00 00 00 00 00 00 00");
  EXPECT_EQ(open_struct_view(huge).error().to_string(),
            "struct slot table too short: needed 34359738364 bytes, got 12");
  auto huge_enum = hex("00 00 00 00 ff ff ff ff 00 00 00 00");
  EXPECT_EQ(open_enum_view(huge_enum).error().to_string(),
            "enum slot table too short: needed 34359738368 bytes, got 12");
  EXPECT_EQ(open_struct_view(hex("00 00 00")).error().to_string(),
            "codec struct message too short: needed 4 bytes, got 3");
  EXPECT_EQ(open_enum_view(hex("00 00 00 00 00 00 00")).error().to_string(),
            "codec enum message too short: needed 8 bytes, got 7");
}

TEST(Message, FieldSliceBoundsAndAbsence) {
  // One slot with 2 payload bytes after the table.
  auto message = [](std::uint32_t offset, std::uint32_t length) {
    Buffer b;
    push_u32(b, 1);
    push_u32(b, offset);
    push_u32(b, length);
    b.push_back(0xAA);
    b.push_back(0xBB);
    return b;
  };
  {
    auto bytes = message(0, 2);  // ends exactly at the end
    auto view = *open_struct_view(bytes);
    // The result has two layers: the outer one fails for a slot that points outside the payload,
    // the inner one is empty for an absent field. Both must hold before the slice itself is read.
    auto slice = field_slice(view, 0);
    ASSERT_TRUE(slice && *slice);
    EXPECT_EQ((*slice)->size(), 2u);
    EXPECT_FALSE(*field_slice(view, 1));  // beyond the table: absent
  }
  {
    auto bytes = message(1, 2);  // one byte past the end
    auto view = *open_struct_view(bytes);
    EXPECT_EQ(field_slice(view, 0).error().to_string(), "field slice is out of bounds");
  }
  {
    auto bytes = message(0xFFFFFFFF, 5);  // absent whatever its length says
    auto view = *open_struct_view(bytes);
    EXPECT_FALSE(*field_slice(view, 0));
    // The same absent slot turns into an error once the field is required, and the context
    // supplies the type, name and index for the text.
    auto missing = required_field_slice(view, FieldContext{"T", "f", 0});
    EXPECT_EQ(missing.error().to_string(), "missing field f (0) for T");
  }
}

TEST(Message, LenientReadingOfOverlapsExtrasAndTrailingBytes) {
  // Slots 0 and 2 both point at the same two bytes; a trailing junk byte and
  // a top-level tail are ignored.
  Buffer bytes;
  push_codec_version(bytes);
  push_u32(bytes, 3);
  // The pairs are offset and length: slot 0 takes one byte at 1, the 'i', and slot 2 takes two
  // bytes at 0, "hi".
  for (auto [o, l] : {std::pair{1u, 1u}, {0xFFFFFFFFu, 0u}, {0u, 2u}}) {
    push_u32(bytes, o);
    push_u32(bytes, l);
  }
  bytes.insert(bytes.end(), {'h', 'i', 0xFF, 0xFE});
  auto decoded = decode_versioned_unbounded<Sample>(bytes);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->byte, 'i');
  EXPECT_FALSE(decoded->note);
  EXPECT_EQ(decoded->text, "hi");
}

TEST(Message, EmptySlotTableMeansEveryFieldAbsent) {
  auto bytes = hex("00 00 00 00 de ad be ef");
  auto decoded = fixtures::decode_body<Sample>(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "byte: missing field byte (0) for Sample");
}

TEST(Message, PresentEmptyTextDiffersFromAbsentText) {
  auto present = fixtures::encode_body(Sample{1, std::string(), "x"});
  auto absent = fixtures::encode_body(Sample{1, std::nullopt, "x"});
  EXPECT_NE(present, absent);
  EXPECT_EQ(fixtures::decode_body<Sample>(present)->note, std::optional<std::string>(""));
  EXPECT_EQ(fixtures::decode_body<Sample>(absent)->note, std::nullopt);
}

TEST(Message, WriterErrorsLeaveTheBufferAsItWas) {
  Buffer buffer = {9, 9};
  {
    // The inner braces matter: the roll-back happens when the writer is destroyed, so the buffer
    // can be compared with its old content only after they close.
    MessageWriter writer = begin_struct_message(buffer, 3);
    auto status = detail::encode_field(writer, 3, true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), "field index 3 is outside the reserved table of 3 wire slots");
    EXPECT_EQ(buffer.size(), 2u + 4 + 24);  // nothing written by the failed field
  }
  EXPECT_EQ(buffer, (Buffer{9, 9}));  // released unfinished: the whole message is gone

  Buffer one;
  {
    MessageWriter writer = begin_struct_message(one, 1);
    ASSERT_TRUE(detail::encode_field(writer, 0, true));
    ASSERT_TRUE(writer.finish());
  }
  EXPECT_EQ(to_hex(one), "01 00 00 00 00 00 00 00 01 00 00 00 01");
}

TEST(Message, WriterReportsAShrunkBuffer) {
  Buffer buffer = {1, 2, 3};
  {
    MessageWriter writer = begin_struct_message(buffer, 1);
    // The message began at position 3, so cutting the buffer to 2 bytes leaves even its start
    // beyond the end. Both calls below must report this instead of computing positions from it.
    buffer.resize(2);
    auto offset = writer.payload_offset("message field start");
    ASSERT_FALSE(offset);
    EXPECT_EQ(offset.error().to_string(), "message field start truncated the codec output buffer while encoding");
    EXPECT_EQ(writer.write_slot(0, 0, 0).error().to_string(),
              "message slot table truncated the codec output buffer while encoding");
  }
  EXPECT_EQ(buffer.size(), 2u);  // shorter than the message start: left alone
}

}  // namespace
}  // namespace ze::codec
