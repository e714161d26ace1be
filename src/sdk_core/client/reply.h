// Waiting for the one reply of a call, unary or streaming: the value the
// call task sent through its one-shot, or a protocol error when the task
// ended without sending one (dropped with the runtime, or quietly ended
// because its caller stopped reading).
#pragma once

#include <optional>

#include "rpc_transport/client/call_task.h"
#include "runtime/oneshot.h"
#include "runtime/reply_once.h"

namespace ze::core {

// What a receiver's recv() (or try_recv() once it is ready) gave: the
// reply, or the protocol error of a task that ended without sending one.
template <class S>
rpc_transport::CallResult<S> reply_from(std::optional<rpc_transport::CallResult<S>> value) {
  if (!value) return fail(rpc_transport::StreamError::protocol("reply resolved without a value"));
  return std::move(*value);
}

namespace detail {

template <class S, class Receiver>
boost::asio::awaitable<rpc_transport::CallResult<S>> await_reply_in(Receiver& receiver) {
  auto value = co_await receiver.recv();
  co_return reply_from<S>(std::move(value));
}

}  // namespace detail

template <class S>
boost::asio::awaitable<rpc_transport::CallResult<S>> await_reply(
    runtime::OneshotReceiver<rpc_transport::CallResult<S>>& receiver) {
  return detail::await_reply_in<S>(receiver);
}

// The unary call's reply.
template <class S>
boost::asio::awaitable<rpc_transport::CallResult<S>> await_reply(
    runtime::ReplyOnceReceiver<rpc_transport::CallResult<S>>& receiver) {
  return detail::await_reply_in<S>(receiver);
}

}  // namespace ze::core
