// Waiting for the one reply of a call, unary or streaming: the value the
// call task sent through its one-shot, or a protocol error when the task
// ended without sending one (dropped with the runtime, or quietly ended
// because its caller stopped reading).
#pragma once

#include "rpc_transport/client/call_task.h"
#include "runtime/channel.h"
#include "runtime/reply_once.h"

namespace ze::core {

namespace detail {

template <class S, class Receiver>
boost::asio::awaitable<rpc_transport::CallResult<S>> await_reply_in(Receiver& receiver) {
  auto value = co_await receiver.recv();
  if (!value) co_return fail(rpc_transport::StreamError::protocol("reply resolved without a value"));
  co_return std::move(*value);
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
