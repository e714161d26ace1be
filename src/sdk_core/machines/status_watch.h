// Following a machine's lifecycle status across broken subscriptions: a
// subscription that ends is renewed after a growing pause, and the watch
// ends quietly once eight subscriptions in a row have ended without an
// event (in practice: the machine is gone). Any event resets the count.
//
// Thread contract: next() is called one at a time (the binding serialises
// the calls of one stream); its completion runs on a runtime thread.
// Nothing is sent before the first next().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/core_stream.h"
#include "support/uuid.h"

namespace ze::core::machines {

// Closures in a row after which the watch gives up.
inline constexpr std::uint32_t kMaxStatusClosures = 8;

// Each step gives the next status event, or nothing once the watch has
// ended (and every time after that). Dropping the watch ends a step still
// running (its subscription dropped, its pause cut short): nothing is
// subscribed after the watch is gone.
struct StatusWatchState;
using StatusWatch = CoreStream<rpc::subscribe::VmStatusEvent, StatusWatchState>;

std::unique_ptr<StatusWatch> watch_status(ClientHandle client, uuid::Uuid id);

}  // namespace ze::core::machines
