// The one-operation interface through which a long machine operation
// reports its progress events.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/owned_bytes.h"
#include "rpc_types/progress.h"
#include "sdk_core/errors/sdk_error.h"

namespace ze::core::machines {

using ProgressEvent = rpc::ops::vm::progress::Event;

// Called on the pump's task, one event at a time, never concurrently; must
// not wait. An empty sink drops the events.
using ProgressSink = std::function<void(ProgressEvent)>;

// The most a progress queue holds for a reader that has not read it (a lone
// event of any size is always queued). An event weighs a few hundred bytes
// and an operation reports a few a second, so only a reader that stopped
// reading gets near it; build output, the bulkiest, arrives at the pace of
// a build log.
inline constexpr std::uint64_t kMaxUnreadProgressBytes = 16 << 20;

// What an event weighs in a queue: its object and what it owns.
inline std::uint64_t queued_bytes(const ProgressEvent& event) { return sizeof event + codec::owned_bytes(event); }

inline SdkError consumer_fell_behind() {
  return SdkError(sdk_error::ConsumerFellBehind{kMaxUnreadProgressBytes});
}

}  // namespace ze::core::machines
