// Opening a streaming call: encode the request, stamp the call's headers,
// build its context, spawn its call task detached and hand the caller its
// ends at once, before any byte has gone out. One attempt, never retried;
// every failure after the open reaches the caller through those ends.
//
// Thread contract: call from a runtime thread (or any thread when the
// transport's io_context runs elsewhere); the call task runs on the
// transport's io_context. Nothing here waits.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>

#include "codec/codec.h"
#include "rpc_transport/client/phases.h"
#include "rpc_transport/streaming/stream_call_task.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/call_context.h"
#include "sdk_core/client/metadata.h"

namespace ze::core {

// `extra_headers` is empty for every caller but a retry loop that carries
// an idempotency key; `parent` is the span the call's `rpc_call` span hangs
// under (a diagnostic of ours: it gives the call none of its ids).
//
// `caller` (may be null) is whose cancel, while the request waits for a
// stream, means it is never sent: the call then ends. Once sent, the call
// is let go when its caller drops its ends, as every call is; a call whose
// ends run on to its reply after their caller has gone (one that makes a
// machine, which only its reply names) needs it to be withdrawn at all.
template <class Op>
CallEnds<Op> open_streaming_call(const std::shared_ptr<const rpc_transport::TransportHandle>& transport,
                                 const typename Op::Request& request,
                                 const rpc_transport::HeaderMap& extra_headers = {},
                                 const tracing::Span* parent = nullptr, CancelWatch* caller = nullptr) {
  auto [task, ends] = new_call_context<Op>();
  codec::Buffer body;
  if (auto encoded = codec::encode_versioned(request, body); !encoded) {
    fail_call_context(task, rpc_transport::StreamError::protocol("rpc request encode failed: " +
                                                                 encoded.error().to_string()));
    return std::move(ends);
  }
  const std::string method(Op::kName);
  std::shared_ptr<rpc_transport::CallAbandon> abandon;
  if (caller) {
    abandon = std::make_shared<rpc_transport::CallAbandon>(caller->probe());
    caller->on_cancel(transport->client.io().get_executor(), [abandon] { abandon->withdraw(); });
  }
  rpc_transport::CallInputs inputs{transport, method,
                                   attempt_headers(transport->default_headers, extra_headers),
                                   std::move(body), rpc_transport::rpc_call_span(method, parent), std::move(abandon)};
  boost::asio::co_spawn(transport->client.io(),
                        rpc_transport::streaming::stream_call_task<CallShape<Op>>(std::move(inputs), std::move(task)),
                        boost::asio::detached);
  return std::move(ends);
}

// The same under a DEBUG span `call` of its own, as the API areas open
// their streams.
template <class Op>
CallEnds<Op> call(const std::shared_ptr<const rpc_transport::TransportHandle>& transport,
                  const typename Op::Request& request, CancelWatch* caller = nullptr) {
  tracing::Span span("call", "ze_sdk_core::client::transport", tracing::Level::debug, {});
  return open_streaming_call<Op>(transport, request, {}, &span, caller);
}

}  // namespace ze::core
