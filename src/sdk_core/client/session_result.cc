/*
 * Folds a session's outcome into the caller's error type, testing for SessionClosed first so that
 * SdkError is what remains.
 */
#include "sdk_core/client/session_result.h"

namespace ze::core {

Result<void, ZeError> session_result_to_ze(SessionResult result) {
  if (result) return {};
  if (std::holds_alternative<SessionClosed>(result.error())) {
    return fail(ZeError{ZeErrorKind::conflict, "the session is closed"});
  }
  return fail(ze_error_from_sdk(std::get<SdkError>(result.error())));
}

}  // namespace ze::core
