// RegionSlug: a validated region name ("us-west-1").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/values.h"

namespace ze::codec {

// The rule a rejected slug broke, checked in this order.
enum class SlugRule : std::uint8_t {
  empty,             // at least 1 byte
  too_long,          // at most 63 bytes
  bad_first,         // first byte a lowercase ASCII letter or digit
  bad_last,          // last byte a lowercase ASCII letter or digit
  bad_character,     // only lowercase ASCII letters, digits and hyphens
};

struct SlugError {
  SlugRule rule;
  std::string input;
};

class RegionSlug {
 public:
  // The default region of a new machine; also the value a decoder starts
  // from before it reads the field.
  RegionSlug() : text_("us-west-1") {}
  static RegionSlug default_region() { return RegionSlug(); }

  const std::string& as_str() const { return text_; }
  friend bool operator==(const RegionSlug&, const RegionSlug&) = default;

 private:
  friend Result<RegionSlug, SlugError> region_from_string(std::string text);
  friend struct ValueCodec<RegionSlug>;
  explicit RegionSlug(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

Result<void, SlugError> validate_region_slug(std::string_view text);
Result<RegionSlug, SlugError> region_parse(std::string_view text);
Result<RegionSlug, SlugError> region_from_string(std::string text);

// A slug field: a text field whose broken rule reads as an unknown variant of
// "Region" (the text and the rule are dropped).
template <>
struct ValueCodec<RegionSlug> {
  static constexpr bool kGuarded = false;
  static constexpr std::size_t kFixedSize = 0;
  static constexpr const char* kTypeName = "region";

  static DecodeStatus decode(Bytes bytes, DecodeBudget& budget, RegionSlug& out);
  static EncodeStatus encode(Buffer& buffer, const RegionSlug& value) {
    append(buffer, value.as_str().data(), value.as_str().size());
    return {};
  }
};

}  // namespace ze::codec
