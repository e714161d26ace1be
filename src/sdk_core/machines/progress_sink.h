// The one-operation interface through which a long machine operation
// reports its progress events.
#pragma once

#include <functional>

#include "rpc_types/progress.h"

namespace ze::core::machines {

using ProgressEvent = rpc::ops::vm::progress::Event;

// Called on the pump's task, one event at a time, never concurrently; must
// not wait. An empty sink drops the events.
using ProgressSink = std::function<void(ProgressEvent)>;

}  // namespace ze::core::machines
