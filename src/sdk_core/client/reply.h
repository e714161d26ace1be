// Waiting for the one reply of a call, unary or streaming: the value the
// call task sent through its one-shot, or a protocol error when the task
// ended without sending one (dropped with the runtime, or quietly ended
// because its caller stopped reading).
#pragma once

#include "rpc_transport/call_task.h"
#include "runtime/channel.h"

namespace ze::core {

template <class S>
boost::asio::awaitable<rpc_transport::CallResult<S>> await_reply(
    runtime::OneshotReceiver<rpc_transport::CallResult<S>>& receiver) {
  auto value = co_await receiver.recv();
  if (!value) co_return fail(rpc_transport::StreamError::protocol("reply resolved without a value"));
  co_return std::move(*value);
}

}  // namespace ze::core
