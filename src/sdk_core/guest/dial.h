// The dial of a TCP port inside a machine, as a coroutine: for the byte
// session of connect_port and for each tunnel of a local port forward.
// Carries Asio: include it only where the dial runs.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "rpc_transport/streaming/byte_lane.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/errors/sdk_error.h"
#include "support/uuid.h"

namespace ze::core::guest {

// The plan, the direct connection and the agent's "port_forward", then the
// byte lane over the call. Nothing falls back to the platform. A `cancel`
// that fires gives the dial up at once: the plan's or the capability's call
// is let go, no stream is opened on the agent after it, and one already
// opened is let go without waiting for the agent's answer.
boost::asio::awaitable<Result<rpc_transport::ByteLane, SdkError>> port_forward_connect(ClientInner& inner,
                                                                                      uuid::Uuid vm_id,
                                                                                      std::uint16_t port,
                                                                                      CancelWatch* cancel);

}  // namespace ze::core::guest
