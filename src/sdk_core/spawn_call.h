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
#include "sdk_core/client/call_inbox.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/completion.h"

namespace ze::core {

// The log target of the calls on one machine: its lifecycle, its
// branches and what runs inside it.
inline constexpr const char* kBranchTarget = "ze_sdk_core::branch";

namespace detail {

// What a stray exception at the top of a task becomes.
inline SdkError stray_failure() {
  return SdkError(sdk_error::Rpc{rpc::error::internal_error_from_message("unexpected failure in a call")});
}

// The task of one call: `body` between the catch at the top and `done`.
template <class T, class Body>
boost::asio::awaitable<void> call_task(Completion<T> done, Body body) {
  try {
    CancelWatch cancel(done.cancel());
    done(co_await body(cancel));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    done(fail(stray_failure()));
  }
}

template <class T, class Body>
void spawn_call_on(boost::asio::io_context& where, Completion<T> done, Body body) {
  boost::asio::co_spawn(where, call_task(std::move(done), std::move(body)), boost::asio::detached);
}

// Spawns the task `make()` returns on `client`'s home worker, made there: at
// once on that worker's own thread, else through the client's call inbox.
template <class Make>
void spawn_home_task(ClientInner& client, Make make) {
  boost::asio::io_context& home = client.home();
  client.call_inbox().submit(home, [&home, make = std::move(make)]() mutable {
    boost::asio::co_spawn(home, make(), boost::asio::detached);
  });
}

}  // namespace detail

// `body` is called with the call's CancelWatch, which it hands to the waits
// a cancelled call should give up. It runs on `client`'s home worker, where
// the client's connections live; a start from another thread reaches it
// through the client's call inbox.
template <class T, class Body>
void spawn_call(ClientInner& client, Completion<T> done, Body body) {
  detail::spawn_home_task(client, [done = std::move(done), body = std::move(body)]() mutable {
    return detail::call_task(std::move(done), std::move(body));
  });
}

// As spawn_call, for an operation that gets the client's transport (built
// on its first call) before it does anything else: a failed build is the
// outcome, before `body` runs, so it leaves none of the operation's spans
// or calls behind. A caller that gave up while the transport was built
// gets no `body` at all. The calls `body` makes then find the transport
// built.
template <class T, class Body>
void spawn_transport_call(const std::shared_ptr<ClientInner>& client, Completion<T> done, Body body) {
  spawn_call(*client, std::move(done),
             [client, body = std::move(body)](CancelWatch& cancel) mutable -> boost::asio::awaitable<Result<T, SdkError>> {
               auto transport = co_await client->transport(&cancel);
               if (!transport) co_return fail(std::move(transport).error());
               co_return co_await body(cancel);
             });
}

// For work that reaches no connection through a client of its own (it
// waits on channels or local sockets, or on streams that carry their
// session with them): it runs on the calling worker, or the runtime's first.
template <class T, class Body>
void spawn_call(Completion<T> done, Body body) {
  detail::spawn_call_on(runtime::io_context(), std::move(done), std::move(body));
}

}  // namespace ze::core
