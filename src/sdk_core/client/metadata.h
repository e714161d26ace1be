// Request metadata of every attempt: the idempotency key that names one
// logical call across its attempts, and the request and operation ids that
// are new for every attempt.
#pragma once

#include <string>
#include <string_view>

#include "rpc_transport/client/headers.h"
#include "support/uuid.h"
#include "tracing/tracing.h"

namespace ze::core {

// {"idempotency-key": the key, hyphenated}
rpc_transport::HeaderMap idempotency_headers(const uuid::Uuid& key);

// Inserts only when the name is absent and the value is a valid header value.
void set_metadata_header(rpc_transport::HeaderMap& metadata, std::string_view name, const std::string& value);

// "x-request-id": kept when usable, else a new UUID v4.
void ensure_request_id(rpc_transport::HeaderMap& metadata);
// "x-ze-operation-id": kept when usable, else the ambient trace id, else
// "{prefix}-" and a new UUID v4 in simple form.
void ensure_operation_id(rpc_transport::HeaderMap& metadata, std::string_view prefix,
                         const tracing::Span* ambient = nullptr);
// The W3C trace context of the ambient span, when there is one.
void inject_trace_context(rpc_transport::HeaderMap& metadata, const tracing::Span* ambient = nullptr);

// The metadata of one attempt: the defaults, the call's headers, then the
// three steps above.
rpc_transport::HeaderMap attempt_metadata(const rpc_transport::HeaderMap& defaults,
                                          const rpc_transport::HeaderMap& call_headers,
                                          const tracing::Span* ambient = nullptr);

}  // namespace ze::core
