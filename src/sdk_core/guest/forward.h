// Reaching ports inside a machine: a TCP connection as a byte session (the
// dial behind it serves every tunnel of a local port forward too), and a
// UDP tunnel.
//
// A dial takes three steps, always in this order, and falls back to
// nothing: the platform's plan ("vm.port_forward", retried as every unary
// call), a direct connection to the machine's agent, and the agent's
// operation carrying the plan unchanged (one attempt).
//
// Thread contract: entry points from any thread; they start their work on
// the runtime and report through the completion.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rpc_types/ops/forward.h"
#include "runtime/channel.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/guest/byte_stream.h"
#include "support/uuid.h"

namespace ze::core::guest {

// A TCP connection to `port` inside the machine.
void connect_port(const ClientHandle& client, uuid::Uuid vm_id, std::uint16_t port,
                  Completion<std::shared_ptr<ByteSession>> done);

// A UDP tunnel to a port inside a machine: each send is one datagram, each
// datagram received one item. Nothing is confirmed; a guest port where
// nothing listens simply never answers.
class UdpForward;

// The receiver of a UDP forward's incoming datagrams, taken once: by the
// code that reads them, or by the close. Thread-safe.
class DatagramReceiverSlot {
 public:
  explicit DatagramReceiverSlot(runtime::Receiver<rpc::session::udp::Packet> receiver)
      : receiver_(std::move(receiver)) {}
  // The receiver, or nothing when it was taken before.
  std::optional<runtime::Receiver<rpc::session::udp::Packet>> take();

 private:
  std::mutex mutex_;
  std::optional<runtime::Receiver<rpc::session::udp::Packet>> receiver_;
};

void connect_udp_port(const ClientHandle& client, uuid::Uuid vm_id, std::uint16_t port,
                      Completion<std::shared_ptr<UdpForward>> done);

// Sends `payload` as one datagram, after the sends that came first. A
// payload larger than one datagram of the forward's session can carry is
// refused (InvalidRequest) rather than lost.
void udp_forward_send(const std::shared_ptr<UdpForward>& forward, Bytes payload, Completion<SessionWrite> done);

// Ends the tunnel's input (the agent's stream ends with it) and drops the
// datagrams if nobody took them. Never fails; a second close does nothing.
void udp_forward_close(const std::shared_ptr<UdpForward>& forward, Completion<std::monostate> done);

// The datagrams received, one item each; nothing once taken or closed.
std::unique_ptr<StreamSource<Bytes>> udp_forward_take_datagrams(const std::shared_ptr<UdpForward>& forward);

}  // namespace ze::core::guest
