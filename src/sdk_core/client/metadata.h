// Request metadata of every attempt: the idempotency key that names one
// logical call across its attempts, and the request and operation ids that
// are new for every attempt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rpc_transport/client/headers.h"
#include "support/uuid.h"
#include "tracing/tracing.h"

namespace ze::core {

// The caller's trace context, from which an attempt's ids are taken when it
// has them: a span context and two baggage entries. Nothing in this module
// attaches one to its calls (the spans it opens for its own diagnostics
// are not a caller's context), so every call site passes the empty one and
// each attempt gets fresh ids; the rules below still consult it first.
struct AmbientTrace {
  tracing::TraceContext span;               // all zero: none
  std::optional<std::string> request_id;    // baggage "x-request-id"
  std::optional<std::string> operation_id;  // baggage "x-ze-operation-id"
};

// {"idempotency-key": the key, hyphenated}, with room for the two ids an
// attempt adds.
rpc_transport::HeaderMap idempotency_headers(const uuid::Uuid& key);

// Inserts only when the name is absent and the value is a valid header value.
void set_metadata_header(rpc_transport::HeaderMap& metadata, std::string_view name, const std::string& value);

// "x-request-id": kept when usable, else the ambient baggage entry, else a
// new UUID v4.
void ensure_request_id(rpc_transport::HeaderMap& metadata, const AmbientTrace& ambient = {});
// "x-ze-operation-id": kept when usable, else the ambient baggage entry,
// else the ambient trace id, else "{prefix}-" and a new UUID v4 in simple
// form.
void ensure_operation_id(rpc_transport::HeaderMap& metadata, std::string_view prefix,
                         const AmbientTrace& ambient = {});
// No propagator is installed, so nothing of the span context is written;
// only the ambient baggage fills the two ids when they are still absent.
void inject_trace_context(rpc_transport::HeaderMap& metadata, const AmbientTrace& ambient = {});

// The metadata of one attempt: the defaults, the call's headers over them,
// then the three steps above.
rpc_transport::HeaderMap attempt_metadata(const rpc_transport::HeaderMap& defaults,
                                          const rpc_transport::HeaderMap& call_headers,
                                          const AmbientTrace& ambient = {});

// The same headers as the open message takes them from a client with
// `defaults`: when the call replaces no default and the defaults are
// encoded, only the headers after them; otherwise the whole list.
rpc_transport::AttemptHeaders attempt_headers(const rpc_transport::DefaultHeaders& defaults,
                                              const rpc_transport::HeaderMap& call_headers,
                                              const AmbientTrace& ambient = {});
// The same, taking the call's headers (a call that builds them for each
// attempt): when they follow the defaults with distinct names, they become
// the attempt's list as they are, without a copy.
rpc_transport::AttemptHeaders attempt_headers(const rpc_transport::DefaultHeaders& defaults,
                                              rpc_transport::HeaderMap&& call_headers,
                                              const AmbientTrace& ambient = {});

}  // namespace ze::core
