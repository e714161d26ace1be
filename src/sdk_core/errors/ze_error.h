// ZeError: the one error value that reaches Python callers.
//
// A kind, which picks the exception class a caller catches, and a message.
// Client construction and the binding's own checks build one directly (the
// message is taken as given); every SdkError becomes one by the fold below,
// which keeps the precise frozen code in the message. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk_core/errors/error_code.h"
#include "sdk_core/errors/sdk_error.h"

namespace ze::core {

// The conditions a caller can act on, in their fixed order (the index is
// the kind's number; the Python classes are created in this order).
enum class ZeErrorKind : std::uint8_t {
  unauthorized,
  permission_denied,
  not_found,
  invalid_argument,
  payment_required,
  rate_limited,
  conflict,
  unavailable,
  cancelled,
  command_failed,
  internal,
};
inline constexpr int kZeErrorKindCount = 11;

// "Unauthorized", "PermissionDenied", ...: the Python class name.
std::string_view kind_name(ZeErrorKind kind);

struct ZeError {
  ZeErrorKind kind = ZeErrorKind::internal;
  std::string message;  // shown to the caller unchanged

  const std::string& text() const { return message; }
  friend bool operator==(const ZeError&, const ZeError&) = default;
};

// The kind a frozen code folds into (reserved codes included).
ZeErrorKind kind_of(ErrorCode code);

// "{chain_text} [{CodeName}]" under the code's kind.
ZeError ze_error_from_code(ErrorCode code, std::string_view chain_text);

// The fold of an SdkError: its full chain text and its code's name.
ZeError ze_error_from_sdk(const SdkError& error);

}  // namespace ze::core
