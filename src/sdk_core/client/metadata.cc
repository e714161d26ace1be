#include "sdk_core/client/metadata.h"

namespace ze::core {
namespace {

// Present, non-empty and visible ASCII (or tab).
bool usable(const std::string* value) {
  if (!value || value->empty()) return false;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E))) return false;
  }
  return true;
}

}  // namespace

rpc_transport::HeaderMap idempotency_headers(const uuid::Uuid& key) {
  rpc_transport::HeaderMap headers;
  headers.insert("idempotency-key", key.hyphenated());
  return headers;
}

void set_metadata_header(rpc_transport::HeaderMap& metadata, std::string_view name, const std::string& value) {
  if (metadata.contains(name) || !rpc_transport::is_valid_header_value(value)) return;
  metadata.append(std::string(name), value);
}

void ensure_request_id(rpc_transport::HeaderMap& metadata) {
  if (usable(metadata.get("x-request-id"))) return;
  set_metadata_header(metadata, "x-request-id", uuid::new_v4().hyphenated());
}

void ensure_operation_id(rpc_transport::HeaderMap& metadata, std::string_view prefix, const tracing::Span* ambient) {
  if (usable(metadata.get("x-ze-operation-id"))) return;
  std::string value = ambient && ambient->context().valid()
                          ? ambient->context().trace_id_hex()
                          : std::string(prefix) + "-" + uuid::new_v4().simple();
  set_metadata_header(metadata, "x-ze-operation-id", value);
}

void inject_trace_context(rpc_transport::HeaderMap& metadata, const tracing::Span* ambient) {
  // Nothing installs a propagator by default: without an ambient span no
  // header is written.
  if (ambient && ambient->context().valid()) {
    set_metadata_header(metadata, "traceparent", ambient->context().traceparent());
  }
}

rpc_transport::HeaderMap attempt_metadata(const rpc_transport::HeaderMap& defaults,
                                          const rpc_transport::HeaderMap& call_headers,
                                          const tracing::Span* ambient) {
  rpc_transport::HeaderMap metadata = rpc_transport::merge_request_headers(defaults, call_headers);
  ensure_request_id(metadata);
  ensure_operation_id(metadata, "rpc", ambient);
  inject_trace_context(metadata, ambient);
  return metadata;
}

}  // namespace ze::core
