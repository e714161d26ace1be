// The account a client's credential resolves to.
#pragma once

#include <optional>
#include <string>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core {

// The authenticated user, as far as callers see it.
struct User {
  uuid::Uuid id;
  std::string username;              // login handle
  std::optional<std::string> email;  // contact address, when the account has one
};

// Asks the platform who the credential belongs to ("me"). The platform may
// answer with no user (nullopt). Returns at once; `done` runs on a runtime
// thread.
void me(const ClientHandle& client, Completion<std::optional<User>> done);

}  // namespace ze::core
