/*
 * Turns error codes into their public names through a table indexed by number, turns bare numbers
 * back into codes, and tells which codes are reserved. The table must keep the enum's numeric
 * order: two swapped names would still compile and mislabel both codes.
 */
#include "sdk_core/errors/error_code.h"

namespace ze::core {
namespace {

// Indexed by number; [0] is unused.
constexpr std::string_view kNames[kErrorCodeCount + 1] = {
    "",
    "Unauthorized",
    "Forbidden",
    "NotFound",
    "InvalidRequest",
    "RateLimited",
    "Conflict",
    "CapacityExhausted",
    "PaymentRequired",
    "InternalError",
    "NotReady",
    "Cancelled",
    "VmBootFailed",
    "Transport",
    "Frame",
    "StreamOpenRejected",
    "ParseUuid",
    "VmReadyTimeout",
    "VmStartFailed",
    "ExecFailed",
    "InvalidImageRef",
    "NoData",
    "ConnectionFailed",
    "InvalidHeaderValue",
    "ExecOutputIo",
    "RemoteFileUtf8",
    "RemotePathHasNoFileName",
    "LocalCommandIo",
    "LocalCommandFailed",
    "SourcePathNotUtf8",
    "Upstream",
    "SwitchFailed",
    "VmProgressStalled",
    "VmProgressDeadline",
    "SubmoduleNotInitialized",
    "CommitProgressStalled",
    "CommitDeadline",
    "UsageLimitReached",
};

}  // namespace

std::string_view error_code_name(ErrorCode code) {
  auto n = static_cast<int>(code);
  // A cast can put any small number in the enum, so the range is checked before indexing: 0 or 38
  // gives "Unknown", not slot 0 or a read past the table.
  return n >= 1 && n <= kErrorCodeCount ? kNames[n] : std::string_view("Unknown");
}

std::optional<ErrorCode> error_code_from_number(int number) {
  if (number < 1 || number > kErrorCodeCount) return std::nullopt;
  return static_cast<ErrorCode>(number);
}

// A code added to the enum counts as not reserved until it is listed here.
bool is_reserved(ErrorCode code) {
  switch (code) {
    case ErrorCode::parse_uuid:
    case ErrorCode::vm_start_failed:
    case ErrorCode::no_data:
    case ErrorCode::remote_path_has_no_file_name:
    case ErrorCode::vm_progress_deadline:
    case ErrorCode::commit_progress_stalled:
    case ErrorCode::commit_deadline:
      return true;
    default:
      return false;
  }
}

}  // namespace ze::core
