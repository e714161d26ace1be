// The account a client's credential resolves to.
#pragma once

#include <optional>

#include "rpc_types/account.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"

namespace ze::core {

// Asks the platform who the credential belongs to ("me"). The platform may
// answer with no user (nullopt). Returns at once; `done` runs on a runtime
// thread.
void me(const ClientHandle& client, Completion<std::optional<rpc::User>> done);

}  // namespace ze::core
