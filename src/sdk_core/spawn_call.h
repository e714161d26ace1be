// Runs one core operation as a task on the module's runtime and hands its
// outcome to the caller's completion.
//
// The top of the task is the one place that catches a stray exception: it
// becomes an internal error instead of taking the worker down. (The unwind
// a thread cancellation forces is let through.)
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cxxabi.h>

#include "runtime/executor.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/completion.h"

namespace ze::core {

// `body` is called with the call's CancelWatch, which it hands to the waits
// a cancelled call should give up. It runs on `client`'s home worker, where
// the client's connections live.
template <class T, class Body>
void spawn_call(ClientInner& client, Completion<T> done, Body body) {
  boost::asio::co_spawn(
      client.home(),
      [](Completion<T> done, Body body) -> boost::asio::awaitable<void> {
        try {
          CancelWatch cancel(done.cancel());
          done(co_await body(cancel));
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          done(fail(SdkError(sdk_error::Rpc{rpc::error::internal_error_from_message("unexpected failure in a call")})));
        }
      }(std::move(done), std::move(body)),
      boost::asio::detached);
}

// A call names its client: it runs where the client's connections live.
template <class T, class Body>
void spawn_call(Completion<T> done, Body body) = delete;

}  // namespace ze::core
