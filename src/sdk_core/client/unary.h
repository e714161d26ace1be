// The unary call: one idempotency key per logical call, at most four
// attempts over the transport with jittered backoff between retryable
// failures, and the outcome as the operation's success value or SdkError.
//
// One generic routine, instantiated per catalogue operation. The platform's
// own error is never retried here: the server answered.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "codec/codec.h"
#include "rpc_transport/client/call_task.h"
#include "rpc_types/operation.h"
#include "runtime/select.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/client/metadata.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/retry.h"
#include "tracing/tracing.h"

namespace ze::core {

// How a retry loop waits; tests replace it to observe delays without
// sleeping.
using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;

boost::asio::awaitable<void> runtime_sleep(std::chrono::nanoseconds delay);

// Ends once `cancel` fires (at once if it has): the other side of a wait
// raised against a cancel with `||`.
boost::asio::awaitable<void> until_cancelled(CancelWatch& cancel);

// Sleeps `delay` with `sleep`, ending at once when `cancel` fires (or has
// fired): true when the whole delay passed. Without a watch, the plain
// sleep. `sleep` must end when its await is cancelled, as runtime_sleep
// does.
boost::asio::awaitable<bool> sleep_unless_cancelled(const SleepFn& sleep, std::chrono::nanoseconds delay,
                                                    CancelWatch* cancel);

// The debug form of a duration, as the retry warning shows it ("95.213ms").
std::string duration_debug(std::chrono::nanoseconds d);

// The `call_unary` span, inert when no sink is installed.
tracing::Span unary_span();

// Which attempt of a call a request is built for: 1 for the first.
using Attempt = std::uint32_t;

// An operation of the catalogue that answers with one reply.
template <class Op>
concept UnaryOperation = Op::kKind == rpc::CallKind::unary;

// Builds the request of one attempt. Called once per attempt, before that
// attempt is sent, so a request whose content depends on time (a hold
// bounded by what is left of the caller's budget) is fresh on every retry.
// It may return the request or a reference to one that outlives the call.
template <class Build, class Op>
concept RequestBuilder = std::invocable<Build&, Attempt> &&
                         std::convertible_to<std::invoke_result_t<Build&, Attempt>, const typename Op::Request&>;

namespace detail {

// Room reserved for an attempt's request body: most requests are a few ids
// and flags, and are encoded without the buffer growing.
inline constexpr std::size_t kRequestBodyReserve = 128;

// Logs the warning of a transport error that the call retries after
// `delay`.
void warn_retry(Attempt attempt, const uuid::Uuid& key, const rpc_transport::StreamError& error,
                std::chrono::nanoseconds delay, std::string_view method, const tracing::Span& span);

// The client's transport, built for a call that found none: null when the
// build failed, with its error in `failed`. Only a client's first calls make
// this coroutine; the attempts' frame then keeps a pointer, not the error.
boost::asio::awaitable<std::shared_ptr<const rpc_transport::TransportHandle>> build_transport(
    ClientInner& inner, std::unique_ptr<SdkError>& failed);

// Starts one attempt of `Op`: encodes `request` and spawns the attempt's call
// task on `executor`. Returns the receiver of its reply; a request that does
// not encode is sent through it as the attempt's stream error, and no task
// runs. `abandon` (may be null) is how the caller lets the attempt's stream
// go when it gives the call up. A plain function, so that the encoding and the task's inputs live on
// the stack, not in the caller's coroutine frame, which is smaller for it.
template <class Op>
runtime::ReplyOnceReceiver<rpc_transport::CallResult<typename Op::Success>> start_attempt(
    const boost::asio::any_io_executor& executor, const std::shared_ptr<const rpc_transport::TransportHandle>& transport,
    const uuid::Uuid& key, const typename Op::Request& request, const tracing::Span& span,
    std::shared_ptr<rpc_transport::CallAbandon> abandon) {
  using S = typename Op::Success;
  constexpr std::string_view method = Op::kName;
  auto [sender, receiver] = runtime::make_reply_once<rpc_transport::CallResult<S>>();
  codec::Buffer body;
  body.reserve(kRequestBodyReserve);
  codec::push_codec_version(body);
  const codec::EncodeStatus encoded = codec::ValueCodec<typename Op::Request>::encode(body, request);
  if (!encoded) {
    sender.send(fail(rpc_transport::StreamError::protocol("rpc request encode failed: " + encoded.error().to_string())));
    return std::move(receiver);
  }
  // The key's header is made for each attempt and handed over whole:
  // nothing is kept for the call but the key.
  rpc_transport::CallInputs inputs{transport, std::string(method),
                                   attempt_headers(transport->default_headers, idempotency_headers(key)),
                                   std::move(body), rpc_transport::rpc_call_span(method, &span), std::move(abandon)};
  boost::asio::co_spawn(
      executor, rpc_transport::rpc_call_task<S>(std::move(inputs), rpc_transport::ReplySlot<S>{std::move(sender), {}}),
      boost::asio::detached);
  return std::move(receiver);
}

// Each value a frame holds across an await stays in it for the whole call,
// however short its scope: what is not awaited is made in the plain
// functions above, and one `received` carries each attempt's outcome.
template <class Op, class Build>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> unary_attempts(ClientInner& inner, Build build,
                                                                              SleepFn sleep, CancelWatch* cancel) {
  namespace asio = boost::asio;
  using S = typename Op::Success;
  // A call given up before it starts opens nothing, not even its span.
  if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
  tracing::Span span = unary_span();

  std::shared_ptr<const rpc_transport::TransportHandle> transport = inner.built_transport();
  if (!transport) {
    std::unique_ptr<SdkError> failed;
    transport = co_await build_transport(inner, failed);
    if (!transport) co_return fail(std::move(*failed));
  }

  const uuid::Uuid key = uuid::new_v7();
  auto executor = co_await asio::this_coro::executor;

  for (Attempt attempt = 1;; ++attempt) {
    if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
    // Only a call its caller can give up needs a way to let its stream go.
    auto abandon = cancel ? std::make_shared<rpc_transport::CallAbandon>(cancel->probe()) : nullptr;
    auto receiver = start_attempt<Op>(executor, transport, key, build(attempt), span, abandon);
    // The reply is awaited here rather than through await_reply, and
    // taken at once when a select saw it: no coroutine frame of its own.
    std::optional<rpc_transport::CallResult<S>> received;
    if (cancel) {
      const std::size_t first = co_await runtime::first_ready(std::nullopt, receiver, cancel->receiver());
      if (first == 1) {
        // The platform sees the client stop now, not when its reply comes.
        abandon->abandon();
        co_return fail(CancelWatch::abandoned());
      }
      received = receiver.try_recv();
    } else {
      received = co_await receiver.recv();
    }
    received = reply_from<S>(std::move(received));
    auto& reply = *received;
    if (reply) {
      if (*reply) co_return std::move(**reply);
      co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
    }
    if (!rpc_transport::is_retryable_stream_error(reply.error()) || attempt >= kUnaryMaxAttempts) {
      co_return fail(sdk_error_from_stream(std::move(reply).error()));
    }
    const auto delay = unary_retry_delay(attempt);
    warn_retry(attempt, key, reply.error(), delay, Op::kName, span);
    // A cancel ends the back-off at once; no attempt follows it.
    const bool slept = co_await sleep_unless_cancelled(sleep, delay, cancel);
    if (!slept) co_return fail(CancelWatch::abandoned());
  }
}

}  // namespace detail

// One logical call of `Op`, named by its catalogue type
// (`call_unary<rpc::catalogue::RegionList>`): the name sent, the request
// and the reply type all follow from it, so a wrong pairing does not build.
//
// `build` makes each attempt's request (see RequestBuilder); the overload
// below sends one fixed request on every attempt. `cancel` is what gives
// the call up (a RunsToItsEnd watch when only the exit does): once it fires the call is
// abandoned at once, the reply wait ends and the attempt's stream is let
// go, or the backoff is cut short and no attempt follows; an attempt still
// waiting for a stream is never sent. Runs on the client's runtime;
// `inner` must outlive the awaitable.
//
// These are plain functions that hand their arguments to the coroutine, so
// a temporary builder or request passed inside a `co_await` expression is
// owned by the coroutine frame, never by the caller's expression (g++ 12
// destroys such a temporary twice when it is a coroutine's own parameter).
template <UnaryOperation Op, RequestBuilder<Op> Build>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> call_unary(ClientInner& inner, Build build,
                                                                          SleepFn sleep, CancelWatch* cancel) {
  return detail::unary_attempts<Op>(inner, std::move(build), std::move(sleep), cancel);
}

template <UnaryOperation Op>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> call_unary(ClientInner& inner,
                                                                          typename Op::Request request,
                                                                          SleepFn sleep, CancelWatch* cancel) {
  auto same_each_time = [request = std::move(request)](Attempt) -> const typename Op::Request& { return request; };
  return detail::unary_attempts<Op>(inner, std::move(same_each_time), std::move(sleep), cancel);
}

}  // namespace ze::core
