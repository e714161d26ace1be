// The process's exit, before its sessions are closed: what callers' writes
// and successful closes accepted goes out first.
//
// Data on its way to a peer sits in two places: in a call's ingress chain
// (byte lane pipe, lane channel, ingress channel: the IngressAbandon's
// backlog) and in the QUIC streams, not yet acknowledged (quic/drain.h).
// The exit waits for both with the bounds every session close uses.
//
// Thread contract: enroll_ingress from any thread; drain_for_exit from the
// exiting thread, never a runtime worker (it waits for them).
#pragma once

#include <functional>
#include <memory>

#include "rpc_transport/streaming/ingress_abandon.h"

namespace ze::rpc_transport::streaming {

// Makes a call's ingress handle known to the exit, for as long as it lives.
void enroll_ingress(const std::shared_ptr<IngressAbandon>& ingress);

// Whether any live call's ingress still holds data its caller's writes
// accepted (or an end they gave) that its stream does not have yet.
bool any_ingress_owes();

// Waits while anything is owed: the ingress backlogs above, and every
// session's streams (quic::every_session_backlog), until nothing is, the
// wait's bounds are over (then a WARN names the bytes not acknowledged), or
// `interrupted()`, asked at least every 100 ms, says to stop. Returns at
// once when nothing is owed.
void drain_for_exit(const std::function<bool()>& interrupted);

}  // namespace ze::rpc_transport::streaming
