// The unary call: one idempotency key per logical call, at most four
// attempts over the transport with jittered backoff between retryable
// failures, and the outcome as the operation's success value or SdkError.
//
// One generic routine, instantiated per operation. The platform's own error
// is never retried here: the server answered.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "codec/codec.h"
#include "rpc_transport/call_task.h"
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

// The debug form of a duration, as the retry warning shows it ("95.213ms").
std::string duration_debug(std::chrono::nanoseconds d);

// The `call_unary` span, inert when no sink is installed.
tracing::Span unary_span();

// With a `cancel` watch, a cancelled caller abandons the call: the reply
// wait ends at once, and no attempt starts after a backoff.
template <class S, class Request>
boost::asio::awaitable<Result<S, SdkError>> call_unary(ClientInner& inner, std::string_view method,
                                                       const Request& request, SleepFn sleep = runtime_sleep,
                                                       CancelWatch* cancel = nullptr) {
  namespace asio = boost::asio;
  using rpc_transport::StreamError;
  tracing::Span span = unary_span();

  auto transport = co_await inner.transport();
  if (!transport) co_return fail(std::move(transport).error());

  const uuid::Uuid key = uuid::new_v7();
  const rpc_transport::HeaderMap call_headers = idempotency_headers(key);
  auto executor = co_await asio::this_coro::executor;

  for (std::uint32_t attempt = 1;; ++attempt) {
    if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
    std::optional<StreamError> failure;
    codec::Buffer body;
    codec::push_codec_version(body);
    if (auto encoded = codec::ValueCodec<Request>::encode(body, request); !encoded) {
      failure = StreamError::protocol("rpc request encode failed: " + encoded.error().to_string());
    } else {
      auto [sender, receiver] = runtime::make_oneshot<rpc_transport::CallResult<S>>();
      rpc_transport::CallInputs inputs{*transport, std::string(method),
                                       attempt_metadata((*transport)->default_headers, call_headers),
                                       std::move(body), rpc_transport::rpc_call_span(method, &span)};
      asio::co_spawn(executor,
                     rpc_transport::rpc_call_task<S>(std::move(inputs), rpc_transport::ReplySlot<S>{std::move(sender), {}}),
                     asio::detached);
      if (cancel && co_await runtime::first_ready(std::nullopt, receiver, cancel->receiver()) == 1) {
        co_return fail(CancelWatch::abandoned());
      }
      auto reply = co_await await_reply<S>(receiver);
      if (reply) {
        if (*reply) co_return std::move(**reply);
        co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
      }
      failure = std::move(reply).error();
    }
    if (!rpc_transport::is_retryable_stream_error(*failure) || attempt >= kUnaryMaxAttempts) {
      co_return fail(sdk_error_from_stream(std::move(*failure)));
    }
    const auto delay = unary_retry_delay(attempt);
    tracing::event(tracing::Level::warn, "ze_sdk_core::client::transport",
                   "unary RPC transport error; retrying with same idempotency-key",
                   {{"attempt", std::to_string(attempt)},
                    {"idempotency_key", key.hyphenated()},
                    {"error", failure->to_string()},
                    {"backoff", duration_debug(delay)},
                    {"method", std::string(method)}},
                   &span);
    co_await sleep(delay);
  }
}

}  // namespace ze::core
