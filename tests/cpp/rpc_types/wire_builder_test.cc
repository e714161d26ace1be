// The hand-made wire bytes the catalogue's tests rely on are themselves
// checked here, so a builder fault cannot make those tests pass vacuously.
#include "support/wire.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"

namespace ze::test {
namespace {

using codec::fixtures::hex;
using codec::fixtures::to_hex;

TEST(WireBuilder, MessagesAndEdits) {
  const Buffer one = struct_message({{0, byte(7)}});
  EXPECT_EQ(to_hex(one), "01 00 00 00 00 00 00 00 01 00 00 00 07");
  // Each slot has an eight-byte entry, offset then length, and offsets count from the end of the
  // entries. Adding slot 2 to a one-slot message fills in slot 1 as absent: offset ff ff ff ff,
  // length 0.
  EXPECT_EQ(to_hex(with_extra_slot(one, 2, Buffer{0xAA})),
            to_hex(hex("03 00 00 00 | 00 00 00 00 01 00 00 00 | ff ff ff ff 00 00 00 00 | 01 00 00 00 01 00 00 00 |"
                       " 07 aa")));
  EXPECT_EQ(to_hex(without_slot(one, 0)), "01 00 00 00 ff ff ff ff 00 00 00 00 07");
  // Edits append: the old 07 stays where it was, unused, and slot 0 now points past it, at offset
  // 1 with length 2.
  EXPECT_EQ(to_hex(with_slot(one, 0, Buffer{1, 2})), "01 00 00 00 01 00 00 00 02 00 00 00 07 01 02");

  const Buffer variant = enum_message(5, {{0, u32le(9)}});
  EXPECT_EQ(to_hex(variant), to_hex(hex("05 00 00 00 | 01 00 00 00 | 00 00 00 00 04 00 00 00 | 09 00 00 00")));
  EXPECT_EQ(to_hex(with_extra_slot(variant, 1, Buffer{0xBB}, true)),
            to_hex(hex("05 00 00 00 | 02 00 00 00 | 00 00 00 00 04 00 00 00 | 04 00 00 00 01 00 00 00 |"
                       " 09 00 00 00 bb")));
  EXPECT_EQ(to_hex(enum_message(2, {}, 1)), "02 00 00 00 01 00 00 00 ff ff ff ff 00 00 00 00");

  // The count is followed by one offset more than there are items: 0, 1 and 3, so "bc" runs from
  // byte 1 up to byte 3.
  EXPECT_EQ(to_hex(text_list({"a", "bc"})), to_hex(hex("02 00 00 00 | 00 00 00 00 01 00 00 00 03 00 00 00 | 61 62 63")));
  EXPECT_EQ(to_hex(versioned(Buffer{0})), "02 00");
}

}  // namespace
}  // namespace ze::test
