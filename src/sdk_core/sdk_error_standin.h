// TODO(cleanup): stand-in for the client's SdkError until the real type
// lands on this branch. It keeps exactly what the binding reads of an error:
// its frozen code and its text with the chain of causes. Delete this header
// and include the real one; the callers use only error_code() and
// chain_text().
#pragma once

#include <string>
#include <vector>

#include "sdk_core/error_code.h"

namespace ze::core {

struct SdkError {
  ErrorCode code = ErrorCode::internal_error;
  std::string text;                 // the error's own one-line text
  std::vector<std::string> causes;  // each cause's text, outermost first

  ErrorCode error_code() const { return code; }

  // The text, then ": " and each cause's text in order.
  std::string chain_text() const {
    std::string out = text;
    for (const auto& c : causes) {
      out += ": ";
      out += c;
    }
    return out;
  }
};

}  // namespace ze::core
