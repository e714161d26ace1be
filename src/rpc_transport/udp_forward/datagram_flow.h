// A UDP forward's datagrams: the tasks that join the forward's channels to
// its datagram flow, and the slots of its call context that hold them until
// the stream is accepted with a flow.
//
// Client to machine, `datagram_ingress_task` encodes each packet the caller
// queues and sends it as a datagram of the flow (lane 0); machine to client,
// `udp_forward_router_task` decodes the flow's lane-0 datagrams into the
// caller's output channel. Nothing is retried or reported to the peer: a
// packet that cannot be sent or delivered is dropped with a DEBUG event. Once
// the session is closed the ingress task ends, so the forward's sends fail.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "rpc_transport/datagram.h"
#include "rpc_transport/errors.h"
#include "rpc_types/ops/forward.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"

namespace ze::rpc_transport::udp_forward {

using Packet = rpc::session::udp::Packet;

// Sent (or dropped with its sender) to stop a forward's router.
struct StopRouter {};

// The largest packet payload one datagram of the forward's session can
// carry, once the flow is attached; 0 while it is not known.
struct DatagramPayloadLimit {
  std::atomic<std::uint64_t> max_payload{0};
};

// Flow id and lane byte in front of every datagram.
inline constexpr std::size_t kDatagramHeader = 5;

// The payload limit of a packet, for a session whose datagrams carry at
// most `max_datagram` bytes.
std::size_t packet_payload_limit(std::size_t max_datagram);

// The forward's part of its call context, task side.
struct DatagramFlowSlots {
  runtime::Sender<Packet> output;         // received packets; moved to the router
  runtime::OneshotSender<StopRouter> stop;  // empty until a flow is attached
  runtime::Receiver<Packet> input;        // packets to send; moved to the ingress task
  // Ends when the forward's input has closed (the caller closed the
  // forward): the call then ends its stream, and the machine its forward.
  runtime::Receiver<bool> closed;
  runtime::Sender<bool> closed_hold;      // keeps `closed` open when no ingress task runs
  std::shared_ptr<DatagramPayloadLimit> limit;  // filled when the flow is attached
};

// The caller's part.
struct DatagramFlowEnds {
  runtime::Sender<Packet> input;    // what `send` fills, 32 at most waiting
  runtime::Receiver<Packet> output;  // what `datagrams` reads
  std::shared_ptr<DatagramPayloadLimit> limit;
};

std::pair<DatagramFlowSlots, DatagramFlowEnds> datagram_flow_channels();

// Joins an accepted stream's flow to the forward: starts the router (always)
// and the ingress task (when the input is still there), both detached.
// Without a lane: "datagram flow missing from accepted RPC stream".
Result<void, StreamError> attach_datagram_flow(DatagramFlowSlots& slots, std::optional<DatagramLane> lane,
                                               const boost::asio::any_io_executor& executor);

// The failure of a forward's call: the router is stopped and the output
// writer, if still here, released.
void fail_datagram_flow(DatagramFlowSlots& slots);

}  // namespace ze::rpc_transport::udp_forward
