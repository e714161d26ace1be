// Checks of method arguments that turn plain Python values into the core's
// request values: ids, regions and observability filters.
//
// Pure C++, no interpreter: a refusal is a ZeError made by the binding
// (kind and message, no code suffix) unless it says it is folded from an
// SdkError. Asynchronous methods run these at the start of their
// asynchronous body, so a refused argument surfaces when the awaitable is
// awaited. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk_core/account/observability.h"
#include "sdk_core/errors/ze_error.h"
#include "support/result.h"
#include "support/uuid.h"
#include "support/whitespace.h"

namespace ze::binding {


// The id `value`, or InvalidArgument "{label} must be an id as returned by
// the API, got {quoted value}".
Result<uuid::Uuid, core::ZeError> parse_id_arg(std::string_view label, std::string_view value);

// A region slug, or the refusal folded from the platform's InvalidRequest:
// InvalidArgument "invalid request: {quoted text} is not a region slug; list
// the ones this account can reach with `regions` [InvalidRequest]".
Result<std::string, core::ZeError> checked_region_slug(std::string_view text);

// The region for a call: the argument when given (unchanged, so an empty
// or upper-case one is refused), else ZE_REGION trimmed of whitespace when
// that leaves text, else the default "us-west-1". `ze_region` is the
// variable's value as the caller read it (on its own thread, under the
// interpreter lock); nullopt when unset or not UTF-8.
Result<std::string, core::ZeError> region_or_default(const std::optional<std::string>& region,
                                                     const std::optional<std::string>& ze_region);

// A log or trace query holding one correlation id: the trace id when given,
// else the request id, else the operation id (only nullopt counts as not
// given: an empty id is sent). With none, InvalidArgument; an unfiltered
// query would answer with whatever the platform's default window holds.
// The window and the limit are carried unchanged.
Result<core::observability::Query, core::ZeError> check_observability_filter(
    std::optional<std::string> trace_id, std::optional<std::string> request_id,
    std::optional<std::string> operation_id, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
    std::uint32_t limit);

// An environment variable's value; nullopt when unset or not UTF-8. Call
// on the caller's thread with the interpreter lock held, never from the
// runtime: the environment belongs to the Python side of the process.
std::optional<std::string> env_text(const char* name);

}  // namespace ze::binding
