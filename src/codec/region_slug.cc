#include "codec/region_slug.h"

namespace ze::codec {
namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

Result<void, SlugError> validate_region_slug(std::string_view text) {
  auto broken = [&](SlugRule rule) { return fail(SlugError{rule, std::string(text)}); };
  if (text.empty()) return broken(SlugRule::empty);
  if (text.size() > 63) return broken(SlugRule::too_long);
  if (!lower_or_digit(text.front())) return broken(SlugRule::bad_first);
  if (!lower_or_digit(text.back())) return broken(SlugRule::bad_last);
  for (char c : text) {
    if (!lower_or_digit(c) && c != '-') return broken(SlugRule::bad_character);
  }
  return {};
}

Result<RegionSlug, SlugError> region_parse(std::string_view text) {
  return region_from_string(std::string(text));
}

Result<RegionSlug, SlugError> region_from_string(std::string text) {
  if (auto valid = validate_region_slug(text); !valid) return fail(std::move(valid).error());
  return RegionSlug(std::move(text));
}

DecodeStatus ValueCodec<RegionSlug>::decode(Bytes bytes, DecodeBudget& budget, RegionSlug& out) {
  std::string text;
  if (auto decoded = decode_owned_string(bytes, budget, text); !decoded) return decoded;
  auto slug = region_from_string(std::move(text));
  if (!slug) return fail(DecodeError(UnknownVariant{"Region", 0}));
  out = std::move(*slug);
  return {};
}

}  // namespace ze::codec
