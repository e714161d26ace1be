// A local port forward: a TCP listener on 127.0.0.1 whose every accepted
// connection is tunnelled on its own to a port inside a machine.
//
// Binding and starting contact nobody; each connection dials the machine
// when it arrives (so an unreachable machine shows on the first connection)
// and copies bytes both ways, each direction half-closing on its end. A
// connection's failure is only logged: a failed dial closes the local
// connection without data, a broken tunnel resets it. Closing (or dropping)
// the forward stops the accept loop, gives up the dials under way (their
// calls go as a cancelled caller's), aborts the open tunnels and frees the
// port.
//
// Thread contract: entry points from any thread; the listener, the loop
// and the tunnels run on the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::guest {

class LocalForward;

// Gets the client's transport, then binds 127.0.0.1:`local_port` (0: a
// port the system picks) and starts accepting. A transport that cannot be
// built fails the forward; a port that cannot be bound is an InvalidRequest
// naming the port, the machine, the remote port and the system's reason.
void forward_port(const ClientHandle& client, uuid::Uuid vm_id, std::uint16_t remote_port, std::uint16_t local_port,
                  Completion<std::shared_ptr<LocalForward>> done);

// The port really bound (the requested one if the socket could not say).
std::uint16_t local_forward_local_port(const LocalForward& forward);
std::uint16_t local_forward_remote_port(const LocalForward& forward);
const uuid::Uuid& local_forward_machine(const LocalForward& forward);

// Stops the loop and waits until it has ended: when `done` runs the
// listener is closed and every tunnel has ended, a dial under way included,
// so nothing of the forward is sent afterwards. Never fails; a second close
// finds nothing to do.
void local_forward_close(const std::shared_ptr<LocalForward>& forward, Completion<std::monostate> done);

}  // namespace ze::core::guest
