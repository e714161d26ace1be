#include "binding/checks.h"

#include <cstdint>
#include <cstdlib>

#include "codec/region_slug.h"
#include "support/debug_text.h"
#include "support/utf8.h"

namespace ze::binding {
namespace {

// One code point decoded from valid UTF-8 at the start (forward) or end.
char32_t first_code_point(std::string_view s, std::size_t* length) {
  auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (n > s.size()) n = s.size();
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  *length = n;
  return cp;
}

char32_t last_code_point(std::string_view s, std::size_t* length) {
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return first_code_point(s.substr(start), length);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<uuid::Uuid> parse_uuid_text(std::string_view text) { return uuid::Uuid::parse_any(text); }

Result<uuid::Uuid, core::ZeError> parse_id_arg(std::string_view label, std::string_view value) {
  if (auto id = parse_uuid_text(value)) return *id;
  std::string message(label);
  message += " must be an id as returned by the API, got ";
  debug::append_quoted(message, value);
  return fail(core::ZeError{core::ZeErrorKind::invalid_argument, std::move(message)});
}

Result<std::string, core::ZeError> checked_region_slug(std::string_view text) {
  if (codec::validate_region_slug(text)) return std::string(text);
  // The slug checker's own reason is dropped: the list of regions is the
  // useful answer.
  std::string message = debug::quoted(text);
  message += " is not a region slug; list the ones this account can reach with `regions`";
  return fail(core::ze_error_from_code(core::ErrorCode::invalid_request, message));
}

Result<core::observability::Query, core::ZeError> check_observability_filter(
    std::optional<std::string> trace_id, std::optional<std::string> request_id,
    std::optional<std::string> operation_id, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
    std::uint32_t limit) {
  core::observability::Query query;
  if (trace_id) {
    query.filter.trace_id = std::move(trace_id);
  } else if (request_id) {
    query.filter.request_id = std::move(request_id);
  } else if (operation_id) {
    query.filter.operation_id = std::move(operation_id);
  } else {
    return fail(core::ZeError{core::ZeErrorKind::invalid_argument,
                              "pass one of trace_id, request_id or operation_id: an unfiltered query returns "
                              "whatever the default window holds"});
  }
  query.window = rpc::TimeWindow{since, until};
  query.limit = limit;
  return query;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (validate_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty() && is_white_space(first_code_point(text, &n))) text.remove_prefix(n);
  while (!text.empty() && is_white_space(last_code_point(text, &n))) text.remove_suffix(n);
  return text;
}

Result<std::string, core::ZeError> region_or_default(const std::optional<std::string>& region,
                                                     const std::optional<std::string>& ze_region) {
  if (region) return checked_region_slug(*region);
  if (ze_region) {
    std::string_view trimmed = trim_unicode_whitespace(*ze_region);
    if (!trimmed.empty()) return checked_region_slug(trimmed);
  }
  return codec::RegionSlug::default_region().as_str();
}

}  // namespace ze::binding
