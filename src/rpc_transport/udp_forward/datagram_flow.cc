#include "rpc_transport/udp_forward/datagram_flow.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "codec/codec.h"
#include "runtime/select.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport::udp_forward {
namespace {

namespace asio = boost::asio;
constexpr const char* kIngressTarget = "rpc_transport::dispatch::datagram_lanes";
constexpr const char* kRouterTarget = "ze_rpc::session::udp_port_forward";

// `alive` is dropped with the task: its end is how the call learns that the
// forward was closed.
asio::awaitable<void> datagram_ingress_task(runtime::Receiver<Packet> input, DatagramSender sender,
                                            std::uint8_t lane, [[maybe_unused]] runtime::Sender<bool> alive) {
  for (;;) {
    auto packet = co_await input.recv();
    if (!packet) co_return;
    auto encoded = codec::encode_to_vec(*packet);
    if (!encoded) {
      tracing::event(tracing::Level::debug, kIngressTarget, "datagram ingress encode failed",
                     {{"error", encoded.error().to_string()}, {"lane", std::to_string(lane)}});
      co_return;
    }
    if (auto sent = send_datagram(sender, lane, *encoded); !sent) {
      // A closed session carries nothing more: the task ends, and the
      // forward's next send finds its input gone instead of vanishing.
      if (!sender.registry || sender.registry->session().close_reason()) {
        tracing::event(tracing::Level::debug, kIngressTarget, "datagram ingress send failed",
                       {{"error", sent.error().to_string()}, {"lane", std::to_string(lane)}});
        co_return;
      }
      tracing::event(tracing::Level::debug, kIngressTarget, "datagram ingress packet dropped",
                     {{"error", sent.error().to_string()}, {"lane", std::to_string(lane)}});
    }
  }
}

// Owns the lane: the flow stays registered while the router runs and is
// unregistered when it ends.
asio::awaitable<void> udp_forward_router_task(runtime::Sender<Packet> output, DatagramLane lane,
                                              runtime::OneshotReceiver<StopRouter> stop) {
  for (;;) {
    // The stop signal first: a stopped forward delivers nothing more.
    const std::size_t first = co_await runtime::first_ready(std::nullopt, stop, lane.receiver());
    if (first == 0) co_return;
    auto datagram = co_await lane.receiver().recv();
    if (!datagram) co_return;  // the registry itself is gone
    if (datagram->lane != 0) {
      tracing::event(tracing::Level::debug, kRouterTarget, "datagram client router received unexpected lane; dropping",
                     {{"lane", std::to_string(datagram->lane)}});
      continue;
    }
    std::optional<StreamError> error;
    if (!output) {
      error = StreamError::protocol("datagram writer missing");
    } else if (auto packet = codec::decode_versioned_unbounded<Packet>(datagram->payload); !packet) {
      // One bad datagram is lost like any other; the forward stays open
      // and later ones are delivered.
      tracing::event(tracing::Level::debug, kRouterTarget, "datagram client router dropped an undecodable datagram",
                     {{"error", packet.error().to_string()}});
      continue;
    } else {
      const bool sent = co_await output.send(std::move(*packet));
      if (!sent) error = StreamError::protocol("datagram receiver dropped");
    }
    if (error) {
      tracing::event(tracing::Level::debug, kRouterTarget, "datagram client router stopped",
                     {{"error", error->to_string()}});
      co_return;
    }
  }
}

}  // namespace

std::size_t packet_payload_limit(std::size_t max_datagram) {
  // A packet travels behind the flow id and the lane byte, encoded: the
  // encoding of an empty packet is what it adds to the payload.
  static const std::size_t overhead = [] {
    auto empty = codec::encode_to_vec(Packet{});
    return (empty ? empty->size() : 0) + kDatagramHeader;
  }();
  return max_datagram > overhead ? max_datagram - overhead : 0;
}

std::pair<DatagramFlowSlots, DatagramFlowEnds> datagram_flow_channels() {
  auto [output_tx, output_rx] = runtime::make_channel<Packet>(runtime::kChannelCapacity);
  auto [input_tx, input_rx] = runtime::make_channel<Packet>(runtime::kChannelCapacity);
  DatagramFlowSlots slots;
  slots.output = std::move(output_tx);
  slots.input = std::move(input_rx);
  slots.limit = std::make_shared<DatagramPayloadLimit>();
  return {std::move(slots), DatagramFlowEnds{std::move(input_tx), std::move(output_rx), slots.limit}};
}

Result<void, StreamError> attach_datagram_flow(DatagramFlowSlots& slots, std::optional<DatagramLane> lane,
                                               const asio::any_io_executor& executor) {
  if (!lane) return fail(StreamError::protocol("datagram flow missing from accepted RPC stream"));
  if (slots.limit) {
    DatagramSender probe = lane->sender();
    if (auto max = probe.registry->session().max_datagram_payload()) {
      slots.limit->max_payload = packet_payload_limit(*max);
    }
  }
  auto [stop_tx, stop_rx] = runtime::make_oneshot<StopRouter>();
  slots.stop = std::move(stop_tx);
  auto [closed_tx, closed_rx] = runtime::make_channel<bool>(1);
  slots.closed = std::move(closed_rx);
  if (slots.input) {
    DatagramSender sender = lane->sender();
    asio::co_spawn(executor, datagram_ingress_task(std::move(slots.input), std::move(sender), 0, std::move(closed_tx)),
                   asio::detached);
  } else {
    slots.closed_hold = std::move(closed_tx);
  }
  asio::co_spawn(executor, udp_forward_router_task(std::move(slots.output), std::move(*lane), std::move(stop_rx)),
                 asio::detached);
  return {};
}

void fail_datagram_flow(DatagramFlowSlots& slots) {
  slots.stop = {};
  slots.output.reset();
}

}  // namespace ze::rpc_transport::udp_forward
