// The outcome of a write to or the close of a byte session, and its form as
// the error a caller sees.
#pragma once

#include <variant>

#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/errors/ze_error.h"
#include "support/result.h"

namespace ze::core {

// The outcome of writing to or closing a byte session (a byte stream, a
// forward): done, the session already closed, or a failure of the call.
struct SessionClosed {};
using SessionResult = Result<void, std::variant<SessionClosed, SdkError>>;

// A closed session is a Conflict "the session is closed" (made here, so it
// carries no code suffix); an SdkError folds as every other one does.
Result<void, ZeError> session_result_to_ze(SessionResult result);

}  // namespace ze::core
