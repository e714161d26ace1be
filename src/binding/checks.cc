/*
 * Turns argument and environment text into checked values, or into a ZeError that tells the caller
 * what to pass instead. The functions keep no state between calls. Region text from either source
 * goes through the one slug check, so both are refused with the same wording.
 */
#include "binding/checks.h"

#include <cstdint>
#include <cstdlib>

#include "codec/region_slug.h"
#include "support/debug_text.h"
#include "support/utf8.h"

namespace ze::binding {
Result<uuid::Uuid, core::ZeError> parse_id_arg(std::string_view label, std::string_view value) {
  if (auto id = uuid::Uuid::parse_any(value)) return *id;
  std::string message(label);
  message += " must be an id as returned by the API, got ";
  debug::append_quoted(message, value);
  return fail(core::ZeError{core::ZeErrorKind::invalid_argument, std::move(message)});
}

Result<std::string, core::ZeError> checked_region_slug(std::string_view text) {
  if (codec::validate_region_slug(text)) return std::string(text);
  // The slug checker's own reason is dropped: the list of regions is the
  // useful answer. Refused as the platform refuses a request, so the caller
  // reads it as every other invalid request.
  std::string message = debug::quoted(text);
  message += " is not a region slug; list the ones this account can reach with `regions`";
  return fail(core::ze_error_from_sdk(core::SdkError(core::sdk_error::Rpc{rpc::error::InvalidRequest{std::move(message)}})));
}

Result<core::observability::Query, core::ZeError> check_observability_filter(
    std::optional<std::string> trace_id, std::optional<std::string> request_id,
    std::optional<std::string> operation_id, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
    std::uint32_t limit) {
  core::observability::Query query;
  // The first id present wins, in the order trace, request, operation: with request_id and
  // operation_id both set, only request_id reaches the filter. Presence decides, so an empty
  // string still counts as an id.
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
  // Either bound may be absent; their order is not checked here, nor is the limit.
  query.window = rpc::TimeWindow{since, until};
  query.limit = limit;
  return query;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (validate_utf8(text)) return std::nullopt;
  // Copied, because a later change to the environment may overwrite the storage getenv points
  // into.
  return std::string(text);
}

Result<std::string, core::ZeError> region_or_default(const std::optional<std::string>& region,
                                                     const std::optional<std::string>& ze_region) {
  // An explicit region is checked exactly as passed, untrimmed, and a bad one is an error rather
  // than a fall back to ze_region.
  if (region) return checked_region_slug(*region);
  if (ze_region) {
    std::string_view trimmed = trim_unicode_whitespace(*ze_region);
    // A ze_region of nothing but whitespace counts as unset and yields the default region, whereas
    // one with spaces around a slug is checked without them.
    if (!trimmed.empty()) return checked_region_slug(trimmed);
  }
  return codec::RegionSlug::default_region().as_str();
}

}  // namespace ze::binding
