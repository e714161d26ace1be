// The state of one streaming call, split in two: the task half that the
// call task fills (one-shot reply slots, item and byte sinks, the receivers
// of the client-to-server lanes until the stream is accepted, a UDP
// forward's datagram slots) and the caller half with the matching ends. A
// call with client-to-server lanes has one IngressAbandon in both halves.
//
// One generic context over a call shape. A shape names, per role, the
// server-to-client lane that feeds it (or kNoLane) and the type it carries
// (lane_map.h reads it from an operation's declaration):
//
//   struct Shape {
//     using Reply = S;          static constexpr int kReplyLane = 1;
//     using Preflight = Absent; static constexpr int kPreflightLane = kNoLane;
//     using Item = T;           static constexpr int kItemLane = 0;
//     static constexpr int kBytesLane = kNoLane;
//     static constexpr std::size_t kIngressLanes = 0;
//     static constexpr bool kDatagramFlow = false;
//     static constexpr std::string_view kUnexpectedLane = "received unexpected lane: ";
//   };
//
// Ownership: the task half moves into the call task and dies with it; the
// caller owns its ends. Dropping an end is the only way to close it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "rpc_transport/client/call_task.h"
#include "rpc_transport/streaming/ingress_abandon.h"
#include "rpc_transport/streaming/sinks.h"
#include "rpc_transport/udp_forward/datagram_flow.h"

namespace ze::rpc_transport::streaming {

namespace detail {
template <class S>
using ReplySenderOf = std::conditional_t<std::is_same_v<S, Absent>, Absent, runtime::OneshotSender<CallResult<S>>>;
template <class S>
using ReplyReceiverOf = std::conditional_t<std::is_same_v<S, Absent>, Absent, runtime::OneshotReceiver<CallResult<S>>>;
template <class T>
using ItemSenderOf = std::conditional_t<std::is_same_v<T, Absent>, Absent, runtime::Sender<T>>;
template <class T>
using ItemReceiverOf = std::conditional_t<std::is_same_v<T, Absent>, Absent, runtime::Receiver<T>>;
}  // namespace detail

template <class Shape>
inline constexpr bool kHasReply = !std::is_same_v<typename Shape::Reply, Absent>;
template <class Shape>
inline constexpr bool kHasPreflight = !std::is_same_v<typename Shape::Preflight, Absent>;
template <class Shape>
inline constexpr bool kHasItems = !std::is_same_v<typename Shape::Item, Absent>;
template <class Shape>
inline constexpr bool kHasBytes = Shape::kBytesLane != kNoLane;
template <class Shape>
inline constexpr bool kHasIngress = Shape::kIngressLanes > 0;

namespace detail {
template <class Shape>
using IngressAbandonOf = std::conditional_t<kHasIngress<Shape>, std::shared_ptr<IngressAbandon>, Absent>;
}  // namespace detail

template <class Shape>
struct TaskContext {
  detail::ReplySenderOf<typename Shape::Reply> reply;
  detail::ReplySenderOf<typename Shape::Preflight> preflight;
  detail::ItemSenderOf<typename Shape::Item> items;
  std::conditional_t<kHasBytes<Shape>, ByteSink, Absent> bytes;
  std::array<runtime::Receiver<LaneItem>, Shape::kIngressLanes> lanes;
  detail::IngressAbandonOf<Shape> ingress_abandon;  // the ingress writer's; shared with the caller
  std::conditional_t<Shape::kDatagramFlow, udp_forward::DatagramFlowSlots, Absent> flow;
  std::optional<std::string> server_trace;  // from the server's trace events
  bool closed = false;                      // set by fail_call_context
};

template <class Shape>
struct CallEnds {
  detail::ReplyReceiverOf<typename Shape::Reply> reply;
  detail::ReplyReceiverOf<typename Shape::Preflight> preflight;
  detail::ItemReceiverOf<typename Shape::Item> items;
  std::conditional_t<kHasBytes<Shape>, ByteSource, Absent> bytes;
  std::array<runtime::Sender<LaneItem>, Shape::kIngressLanes> lanes;
  // Gives the lanes' data up at once: the stream is reset, what is queued
  // dropped. Dropping the lanes instead is the clean end of the data, so a
  // caller that gives up abandons first and drops its lanes after.
  detail::IngressAbandonOf<Shape> ingress_abandon;
  std::conditional_t<Shape::kDatagramFlow, udp_forward::DatagramFlowEnds, Absent> flow;
};

// Every channel of the shape, both halves filled. Cannot fail.
template <class Shape>
std::pair<TaskContext<Shape>, CallEnds<Shape>> make_call_context() {
  TaskContext<Shape> task;
  CallEnds<Shape> ends;
  if constexpr (kHasReply<Shape>) {
    auto [tx, rx] = runtime::make_oneshot<CallResult<typename Shape::Reply>>();
    task.reply = std::move(tx);
    ends.reply = std::move(rx);
  }
  if constexpr (kHasPreflight<Shape>) {
    auto [tx, rx] = runtime::make_oneshot<CallResult<typename Shape::Preflight>>();
    task.preflight = std::move(tx);
    ends.preflight = std::move(rx);
  }
  if constexpr (kHasItems<Shape>) {
    auto [tx, rx] = runtime::make_channel<typename Shape::Item>(runtime::kChannelCapacity);
    task.items = std::move(tx);
    ends.items = std::move(rx);
  }
  if constexpr (kHasBytes<Shape>) {
    auto [sink, source] = byte_channel();
    task.bytes = std::move(sink);
    ends.bytes = std::move(source);
  }
  for (std::size_t i = 0; i < Shape::kIngressLanes; ++i) {
    auto [tx, rx] = lane_channel();
    task.lanes[i] = std::move(rx);
    ends.lanes[i] = std::move(tx);
  }
  if constexpr (kHasIngress<Shape>) {
    task.ingress_abandon = std::make_shared<IngressAbandon>();
    ends.ingress_abandon = task.ingress_abandon;
  }
  if constexpr (Shape::kDatagramFlow) {
    auto [slots, flow_ends] = udp_forward::datagram_flow_channels();
    task.flow = std::move(slots);
    ends.flow = std::move(flow_ends);
  }
  return {std::move(task), std::move(ends)};
}

// The clean end of a call: the server ended its stream after every one-shot
// of the call was answered. Anything else leaves the call's data broken.
template <class Shape>
bool ended_cleanly(const TaskContext<Shape>& context, const StreamError& error) {
  if (!error.as<stream_error::UnexpectedEof>()) return false;
  if constexpr (kHasReply<Shape>) {
    if (context.reply) return false;
  }
  if constexpr (kHasPreflight<Shape>) {
    if (context.preflight) return false;
  }
  return true;
}

// Ends a call with `error`: every one-shot still waiting gets a copy of it;
// every item and byte channel ends after what it already holds, with no
// error item (a byte channel says whether its data is complete). A UDP
// forward's router stops. Safe to call on a context already emptied.
template <class Shape>
void fail_call_context(TaskContext<Shape>& context, StreamError error) {
  const bool clean = ended_cleanly(context, error);
  context.closed = true;
  if constexpr (Shape::kDatagramFlow) context.flow.stop = {};
  if constexpr (kHasReply<Shape>) {
    if (context.reply) std::exchange(context.reply, {}).send(fail(clone_stream_error(error)));
  }
  if constexpr (kHasPreflight<Shape>) {
    if (context.preflight) std::exchange(context.preflight, {}).send(fail(clone_stream_error(error)));
  }
  if constexpr (kHasItems<Shape>) context.items.reset();
  if constexpr (kHasBytes<Shape>) {
    if (clean && context.bytes.clean) std::exchange(context.bytes.clean, {}).send(CleanEnd{});
    context.bytes = ByteSink{};
  }
  if constexpr (Shape::kDatagramFlow) udp_forward::fail_datagram_flow(context.flow);
}

}  // namespace ze::rpc_transport::streaming
