// The process's exit, before its sessions are closed: what callers' writes
// and successful closes accepted goes out first, and nothing else is
// waited for.
//
// Data on its way to a peer sits in a call's ingress chain (byte lane pipe,
// lane channel, ingress channel) or in its QUIC stream, not yet
// acknowledged; each session looks at both for its own streams at once, on
// its thread, so nothing moving from one to the other is missed
// (quic/drain.h says what a stream owes).
//
// Thread contract: from the exiting thread, never a runtime worker (it
// waits for them).
#pragma once

#include <functional>

namespace ze::rpc_transport::streaming {

// Lets go of every call that owes nothing and stops every new one
// (quic::release_for_exit), then waits while anything is owed, until
// nothing is, the wait's bounds are over (then a WARN names our bytes and
// ends not acknowledged, if any), or `interrupted()`, asked at least every
// 100 ms, says to stop. Returns at once when nothing is owed.
void drain_for_exit(const std::function<bool()>& interrupted);

}  // namespace ze::rpc_transport::streaming
