#include "sdk_core/machines/typed_vm_id.h"

#include <gtest/gtest.h>

#include <string>

namespace ze::core {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The typed id of a UUID: its 128 bits shifted left by two, as 26 digits.
std::string typed_id(const uuid::Uuid& id) {
  unsigned __int128 value = 0;
  for (std::uint8_t b : id.bytes()) value = value << 8 | b;
  // 130 bits: the top two come from the UUID's top two, which a version-7
  // UUID of our era has clear.
  unsigned __int128 shifted = value << 2;
  std::string digits(26, '0');
  for (int i = 25; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = kAlphabet[static_cast<unsigned>(shifted & 31)];
    shifted >>= 5;
  }
  return "vm_" + digits;
}

// The same UUID with the top two bits of its variant byte set to `bits`.
uuid::Uuid with_variant_bits(const uuid::Uuid& id, std::uint8_t bits) {
  uuid::Uuid::Bytes bytes = id.bytes();
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | bits);
  return uuid::Uuid(bytes);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(TypedVmId, ReadsBackTheUuidInEitherCase) {
  const uuid::Uuid id = uuid::new_v7();
  const std::string text = typed_id(id);
  EXPECT_EQ(parse_typed_vm_id(text), id);
  EXPECT_EQ(parse_typed_vm_id("vm_" + lower(text.substr(3))), id);
}

TEST(TypedVmId, ReadsMistypedDigitsAsTheirLookalikes) {
  // A fixed id whose digits hold both 0 and 1, so every swap below changes
  // the text (a random id may hold neither).
  const auto id = uuid::Uuid::parse_any("018f3a1c-0b10-7c11-9a01-0f1e2d3c4b5a");
  ASSERT_TRUE(id);
  const std::string text = typed_id(*id);
  ASSERT_EQ(text, "vm_067KM70B21Y136G11WF2TF2BB8");
  // Replace every 1 by I/i/L/l and every 0 by O/o: the same UUID.
  for (const char* swap : {"I1", "i1", "L1", "l1", "O0", "o0"}) {
    std::string mistyped = text;
    for (std::size_t i = 3; i < mistyped.size(); ++i) {
      if (mistyped[i] == swap[1]) mistyped[i] = swap[0];
    }
    ASSERT_NE(mistyped, text);
    EXPECT_EQ(parse_typed_vm_id(mistyped), id) << mistyped;
  }
}

TEST(TypedVmId, AnythingElseIsNotATypedId) {
  const std::string good = typed_id(uuid::new_v7());
  const std::string suffix = good.substr(3);
  const std::string not_ids[] = {
      "VM_" + suffix,                      // the prefix is case-sensitive
      "vm",                                // no underscore
      "vm_" + suffix.substr(1),            // 25 digits
      "vm_" + suffix + "0",                // 27 digits
      "vm_" + suffix.substr(0, 25) + "U",  // U is no digit
      "vm_" + suffix.substr(0, 25) + "u",
      "vm_" + suffix.substr(0, 24) + "_0", // a second underscore
      "vmx_" + suffix,
      "vm_" + suffix.substr(0, 24) + "\xC3\xA9",  // a two-byte character
      typed_id(uuid::new_v4()),            // version 4
      typed_id(with_variant_bits(uuid::new_v7(), 0xC0)),  // variant 11, not 10
      typed_id(with_variant_bits(uuid::new_v7(), 0x00)),  // variant 0x
      "",
  };
  for (const auto& text : not_ids) EXPECT_EQ(parse_typed_vm_id(text), std::nullopt) << text;
}

TEST(TypedVmId, SplitsAtTheFirstUnderscoreOnly) {
  EXPECT_EQ(parse_typed_vm_id("vm__" + typed_id(uuid::new_v7()).substr(4)), std::nullopt);
}

}  // namespace
}  // namespace ze::core
