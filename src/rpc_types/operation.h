// The shape of one operation of the catalogue: its name as sent in the
// stream-open message, how it is called, where it is sent, its request and
// success types and what travels on its stream.
//
// An operation is a type, so the call layer instantiates one generic call
// task per operation (`Op::Request`, `Op::Success`, `Op::kName`); the same
// facts are also kept as plain data for run-time listing (`OperationInfo`).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "codec/schema.h"

namespace ze::rpc {

// "unary": one reply, sent through the retrying unary call; "streaming":
// opened once, the reply ends the call and the stream carries the rest.
enum class CallKind : std::uint8_t { unary, streaming };
// Where the operation is sent: the platform's API endpoint, or the agent
// inside a machine over a direct connection.
enum class Target : std::uint8_t { platform, agent };
// Which way a streaming operation's traffic runs besides the reply.
enum class Flow : std::uint8_t { unary, server_stream, client_stream, bidi, datagram };

// Markers for what a stream carries that is not a message type.
struct RawBytes {};     // raw bytes on a lane (file data, terminal output, forwarded TCP)
struct NoSuccess {};    // the stream ends without a reply
template <class S>
struct InResult {};     // each item is a reply result of S (Ok: S, Err: the platform error)

template <class... T>
struct Streams {};      // server-to-client items
template <class... T>
struct Sends {};        // client-to-server frames after the request, lane 0 first

// Which server-to-client lane carries each part of an operation's stream,
// declared with the operation; kNoLane for a part it does not have. Lane
// 255 always carries server trace events, and any other lane fails the
// call. The client-to-server lanes are the kinds of `Sends`, in order (none
// on a datagram flow, whose packets travel as datagrams).
inline constexpr int kNoLane = -1;
struct Lanes {
  int reply = 0;            // the reply; kNoLane for a stream that ends without one
  int items = kNoLane;      // the message items of `Streams`
  int bytes = kNoLane;      // the raw bytes of `Streams`
  int preflight = kNoLane;  // a first result (`InResult`) ahead of the reply
};

// An operation name usable as a template argument.
template <std::size_t N>
struct OpName {
  char text[N]{};
  constexpr OpName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class T>
inline constexpr bool kIsRawBytes = std::is_same_v<T, RawBytes>;
template <class T>
inline constexpr bool kIsInResult = false;
template <class S>
inline constexpr bool kIsInResult<InResult<S>> = true;
template <class T>
inline constexpr bool kIsMessage = !kIsRawBytes<T> && !kIsInResult<T>;

template <class L>
struct Kinds;
template <template <class...> class L, class... T>
struct Kinds<L<T...>> {
  static constexpr std::size_t kCount = sizeof...(T);
  static constexpr bool kBytes = (kIsRawBytes<T> || ...);
  static constexpr bool kMessage = (kIsMessage<T> || ...);
  static constexpr bool kInResult = (kIsInResult<T> || ...);
};

// Every part the stream carries has a lane, no lane is named twice, and no
// lane is named for a part the stream does not carry.
template <class Str, class Succ, Flow How>
constexpr bool lanes_fit(Lanes lanes) {
  using K = Kinds<Str>;
  const bool datagram = How == Flow::datagram;
  const int named[] = {lanes.reply, lanes.items, lanes.bytes, lanes.preflight};
  for (std::size_t i = 0; i < 4; ++i) {
    if (named[i] == kNoLane) continue;
    if (named[i] < 0 || named[i] > 254) return false;
    for (std::size_t j = i + 1; j < 4; ++j) {
      if (named[i] == named[j]) return false;
    }
  }
  return (lanes.reply == kNoLane) == std::is_same_v<Succ, NoSuccess> &&
         (lanes.items != kNoLane) == (K::kMessage && !datagram) &&
         (lanes.bytes != kNoLane) == (K::kBytes && !datagram) &&
         (lanes.preflight != kNoLane) == K::kInResult;
}

}  // namespace detail

template <OpName Name, CallKind Kind, Target To, Flow How, class Req, class Succ, class Str = Streams<>,
          class Snd = Sends<>, Lanes L = Lanes{}>
struct Operation {
  static constexpr std::string_view kName = Name.view();
  static constexpr CallKind kKind = Kind;
  static constexpr Target kTarget = To;
  static constexpr Flow kFlow = How;
  using Request = Req;
  // codec::Unit for a reply without a value, NoSuccess for none at all.
  using Success = Succ;
  using Streamed = Str;
  using Sent = Snd;
  static constexpr Lanes kLanes = L;
  static constexpr std::size_t kIngressLanes = How == Flow::datagram ? 0 : detail::Kinds<Snd>::kCount;
  static_assert(detail::lanes_fit<Str, Succ, How>(L), "the lanes do not match what the stream carries");
};

template <class... Op>
struct OperationList {
  static constexpr std::size_t kSize = sizeof...(Op);
};

// ---- The same facts as data ---------------------------------------------------

struct OperationInfo {
  std::string_view name;
  CallKind kind;
  Target target;
  Flow flow;
  std::string_view request;   // full type name
  std::string_view success;   // full type name; "()" for the unit reply, empty for none
  std::array<std::string_view, 2> streamed;  // full type names, or "bytes"; empty when unused
  bool streamed_in_result;    // the first streamed item is a reply result
  std::array<std::string_view, 2> sent;
  Lanes lanes;
  std::size_t ingress_lanes;
};

namespace detail {

template <class T>
constexpr std::string_view item_name() {
  if constexpr (std::is_same_v<T, RawBytes>) {
    return "bytes";
  } else if constexpr (std::is_same_v<T, codec::Unit>) {
    return "()";
  } else if constexpr (std::is_same_v<T, NoSuccess>) {
    return "";
  } else {
    return codec::full_name_of<T>();
  }
}

template <class T>
struct ItemOf {
  using Type = T;
  static constexpr bool kInResult = false;
};
template <class S>
struct ItemOf<InResult<S>> {
  using Type = S;
  static constexpr bool kInResult = true;
};

template <class L>
struct Names;
template <template <class...> class L, class... T>
struct Names<L<T...>> {
  static_assert(sizeof...(T) <= 2, "at most two streamed or sent kinds per operation");
  static constexpr std::array<std::string_view, 2> value() {
    std::array<std::string_view, 2> out{};
    std::size_t i = 0;
    ((out[i++] = item_name<typename ItemOf<T>::Type>()), ...);
    return out;
  }
  static constexpr bool first_in_result() {
    if constexpr (sizeof...(T) == 0) {
      return false;
    } else {
      return ItemOf<std::tuple_element_t<0, std::tuple<T...>>>::kInResult;
    }
  }
};

template <class Op>
constexpr OperationInfo info_of() {
  return OperationInfo{Op::kName,
                       Op::kKind,
                       Op::kTarget,
                       Op::kFlow,
                       codec::full_name_of<typename Op::Request>(),
                       item_name<typename Op::Success>(),
                       Names<typename Op::Streamed>::value(),
                       Names<typename Op::Streamed>::first_in_result(),
                       Names<typename Op::Sent>::value(),
                       Op::kLanes,
                       Op::kIngressLanes};
}

}  // namespace detail

template <class... Op>
constexpr std::array<OperationInfo, sizeof...(Op)> operation_table(OperationList<Op...>) {
  return {detail::info_of<Op>()...};
}

std::string_view to_string(CallKind kind);
std::string_view to_string(Target target);
std::string_view to_string(Flow flow);  // "unary", "server_stream", "client_stream", "bidi", "datagram"

}  // namespace ze::rpc
