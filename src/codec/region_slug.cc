#include "codec/region_slug.h"

#include <array>
#include <optional>

namespace ze::codec {
namespace {

constexpr bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The bytes a slug may hold anywhere: lowercase ASCII letters, digits and
// hyphens. A table, as every received region's slug is checked byte by byte.
constexpr std::array<bool, 256> kSlugBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c) bytes[c] = lower_or_digit(static_cast<char>(c)) || c == '-';
  return bytes;
}();

// The first rule `text` breaks, if any.
std::optional<SlugRule> broken_rule(std::string_view text) {
  if (text.empty()) return SlugRule::empty;
  if (text.size() > 63) return SlugRule::too_long;
  if (!lower_or_digit(text.front())) return SlugRule::bad_first;
  if (!lower_or_digit(text.back())) return SlugRule::bad_last;
  for (char c : text) {
    if (!kSlugBytes[static_cast<unsigned char>(c)]) return SlugRule::bad_character;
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
