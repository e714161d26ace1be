// Me: the authenticated account.
#pragma once

#include <optional>
#include <string>

#include "binding/values.h"
#include "sdk_core/account.h"
#include "sdk_core/ze_error.h"

namespace ze::binding {

struct Me {
  std::string id;                    // UUID text, 36 lower-case characters
  std::string username;
  std::optional<std::string> email;
};

template <>
struct RecordTraits<Me> {
  static const RecordClass& record_class();
};

// The answer of "me" as a record. An answer without a user fails with
// Unauthorized: the credential was accepted but names no account. Pure;
// any thread.
Result<Me, core::ZeError> me_from_core(std::optional<core::User> user);

}  // namespace ze::binding
