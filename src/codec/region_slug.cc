#include "codec/region_slug.h"

#include <optional>

namespace ze::codec {
namespace {

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The first rule `text` breaks, if any.
std::optional<SlugRule> broken_rule(std::string_view text) {
  if (text.empty()) return SlugRule::empty;
  if (text.size() > 63) return SlugRule::too_long;
  if (!lower_or_digit(text.front())) return SlugRule::bad_first;
  if (!lower_or_digit(text.back())) return SlugRule::bad_last;
  for (char c : text) {
    if (!lower_or_digit(c) && c != '-') return SlugRule::bad_character;
  }
  return std::nullopt;
}

}  // namespace

Result<void, SlugError> validate_region_slug(std::string_view text) {
  if (auto rule = broken_rule(text)) return fail(SlugError{*rule, std::string(text)});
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
  if (auto charged = budget.charge_owned_bytes(bytes.size()); !charged) return charged;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A slug that keeps the rules is ASCII, so valid UTF-8: it goes straight
  // into `out`. Only a rejected one is checked as UTF-8, which keeps a text
  // error ahead of the unknown region.
  if (broken_rule(text)) {
    if (auto bad = validate_utf8(bytes.data(), bytes.size())) return fail(DecodeError(InvalidUtf8{"String", *bad}));
    return fail(DecodeError(UnknownVariant{"Region", 0}));
  }
  out.text_.assign(text);
  return {};
}

}  // namespace ze::codec
