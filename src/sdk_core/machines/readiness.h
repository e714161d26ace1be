// Whether a machine's guest has finished booting: one "vm.system_ready"
// question, which the platform may hold open until the guest is up, and a
// wait that repeats held questions until a deadline.
//
// The entry points; the question and the wait as awaitables (which take
// their clock, sleep and call as arguments so tests can drive them) are in
// readiness_awaitable.h.
#pragma once

#include <cstdint>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::machines {

// Entry points: one unheld question (tier Booted); the wait (tier Booted).
void machine_is_ready(const ClientHandle& client, uuid::Uuid id, Completion<bool> done);
void machine_wait_ready(const ClientHandle& client, uuid::Uuid id, std::uint64_t timeout_ms, Completion<bool> done);

}  // namespace ze::core::machines
