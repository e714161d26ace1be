#include "sdk_core/errors/ze_error.h"

namespace ze::core {
namespace {

using K = ZeErrorKind;

constexpr std::string_view kKindNames[kZeErrorKindCount] = {
    "Unauthorized", "PermissionDenied", "NotFound", "InvalidArgument",
    "PaymentRequired", "RateLimited", "Conflict", "Unavailable",
    "Cancelled", "CommandFailed", "Internal",
};

// Indexed by code number; [0] is unused. Reserved codes keep the kind of
// the condition they were reserved for, so a peer that sends one still
// lands in a sensible class.
constexpr ZeErrorKind kKindOfCode[kErrorCodeCount + 1] = {
    K::internal,
    K::unauthorized,       // 1 Unauthorized
    K::permission_denied,  // 2 Forbidden
    K::not_found,          // 3 NotFound
    K::invalid_argument,   // 4 InvalidRequest
    K::rate_limited,       // 5 RateLimited
    K::conflict,           // 6 Conflict
    K::unavailable,        // 7 CapacityExhausted
    K::payment_required,   // 8 PaymentRequired
    K::internal,           // 9 InternalError
    K::unavailable,        // 10 NotReady
    K::cancelled,          // 11 Cancelled
    K::internal,           // 12 VmBootFailed
    K::unavailable,        // 13 Transport
    K::unavailable,        // 14 Frame
    K::unavailable,        // 15 StreamOpenRejected
    K::invalid_argument,   // 16 reserved
    K::unavailable,        // 17 VmReadyTimeout
    K::internal,           // 18 reserved
    K::command_failed,     // 19 ExecFailed
    K::invalid_argument,   // 20 InvalidImageRef
    K::internal,           // 21 reserved
    K::unavailable,        // 22 ConnectionFailed
    K::invalid_argument,   // 23 InvalidHeaderValue
    K::internal,           // 24 ExecOutputIo
    K::invalid_argument,   // 25 RemoteFileUtf8
    K::invalid_argument,   // 26 reserved
    K::internal,           // 27 LocalCommandIo
    K::command_failed,     // 28 LocalCommandFailed
    K::invalid_argument,   // 29 SourcePathNotUtf8
    K::unavailable,        // 30 Upstream
    K::internal,           // 31 SwitchFailed
    K::unavailable,        // 32 VmProgressStalled
    K::unavailable,        // 33 reserved
    K::invalid_argument,   // 34 SubmoduleNotInitialized
    K::unavailable,        // 35 reserved
    K::unavailable,        // 36 reserved
    K::permission_denied,  // 37 UsageLimitReached: a spend cap is a refusal, not a bill
};

}  // namespace

std::string_view kind_name(ZeErrorKind kind) {
  auto i = static_cast<int>(kind);
  return i < kZeErrorKindCount ? kKindNames[i] : std::string_view("Internal");
}

ZeErrorKind kind_of(ErrorCode code) {
  auto n = static_cast<int>(code);
  return n >= 1 && n <= kErrorCodeCount ? kKindOfCode[n] : ZeErrorKind::internal;
}

ZeError ze_error_from_code(ErrorCode code, std::string_view chain_text) {
  std::string message;
  std::string_view name = error_code_name(code);
  message.reserve(chain_text.size() + name.size() + 3);
  message.append(chain_text);
  message += " [";
  message.append(name);
  message += ']';
  return ZeError{kind_of(code), std::move(message)};
}

ZeError ze_error_from_sdk(const SdkError& error) {
  return ze_error_from_code(error.error_code(), error.chain_text());
}

}  // namespace ze::core
