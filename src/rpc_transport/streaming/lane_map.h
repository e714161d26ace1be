// The call shape of a streaming operation, read from its declaration in the
// catalogue: which server-to-client lane feeds which role and with what
// type, how many client-to-server lanes it has, whether it owns a datagram
// flow. Lane 255 always carries server trace events and any lane the
// operation does not name fails the call.
//
// Heavy (the whole catalogue, whose operations callers name): include it
// where calls are instantiated.
#pragma once

#include <tuple>
#include <type_traits>

#include "rpc_transport/streaming/context.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/operation.h"

namespace ze::rpc_transport::streaming {

static_assert(rpc::kNoLane == kNoLane);

namespace detail {

// The first kind of `L` that `Pick` accepts, as `Pick` maps it; Absent
// when there is none.
template <template <class> class Pick, class L>
struct FirstOf;
template <template <class> class Pick, template <class...> class L>
struct FirstOf<Pick, L<>> {
  using type = Absent;
};
template <template <class> class Pick, template <class...> class L, class T, class... Rest>
struct FirstOf<Pick, L<T, Rest...>> {
  using type = std::conditional_t<Pick<T>::kTaken, typename Pick<T>::type, typename FirstOf<Pick, L<Rest...>>::type>;
};

template <class T>
struct MessageKind {
  static constexpr bool kTaken = rpc::detail::kIsMessage<T>;
  using type = T;
};
template <class T>
struct PreflightKind {
  static constexpr bool kTaken = false;
  using type = Absent;
};
template <class S>
struct PreflightKind<rpc::InResult<S>> {
  static constexpr bool kTaken = true;
  using type = S;
};

template <bool Present, class T>
using IfLane = std::conditional_t<Present, T, Absent>;

}  // namespace detail

template <class Op>
struct OperationShape {
  static constexpr rpc::Lanes kLanes = Op::kLanes;
  using Reply = detail::IfLane<kLanes.reply != kNoLane, typename Op::Success>;
  static constexpr int kReplyLane = kLanes.reply;
  using Preflight =
      detail::IfLane<kLanes.preflight != kNoLane, typename detail::FirstOf<detail::PreflightKind, typename Op::Streamed>::type>;
  static constexpr int kPreflightLane = kLanes.preflight;
  using Item =
      detail::IfLane<kLanes.items != kNoLane, typename detail::FirstOf<detail::MessageKind, typename Op::Streamed>::type>;
  static constexpr int kItemLane = kLanes.items;
  static constexpr int kBytesLane = kLanes.bytes;
  static constexpr std::size_t kIngressLanes = Op::kIngressLanes;
  static constexpr bool kDatagramFlow = Op::kFlow == rpc::Flow::datagram;
  // A stream without a reply is a stream of items only.
  static constexpr std::string_view kUnexpectedLane =
      kLanes.reply == kNoLane ? "unexpected lane for yield stream: " : "received unexpected lane: ";
};

template <class Op>
using ShapeOf = OperationShape<Op>;

}  // namespace ze::rpc_transport::streaming
