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

// A baggage entry counts when it is there and not empty.
const std::string* baggage(const std::optional<std::string>& entry) {
  return entry && !entry->empty() ? &*entry : nullptr;
}

// set_metadata_header for a value made for the call: moved in, not copied.
void set_made_header(rpc_transport::HeaderMap& metadata, std::string_view name, std::string value) {
  if (metadata.contains(name) || !rpc_transport::is_valid_header_value(value)) return;
  metadata.append(std::string(name), std::move(value));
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

void ensure_request_id(rpc_transport::HeaderMap& metadata, const AmbientTrace& ambient) {
  if (usable(metadata.get("x-request-id"))) return;
  const std::string* from_baggage = baggage(ambient.request_id);
  set_made_header(metadata, "x-request-id", from_baggage ? *from_baggage : uuid::new_v4().hyphenated());
}

void ensure_operation_id(rpc_transport::HeaderMap& metadata, std::string_view prefix, const AmbientTrace& ambient) {
  if (usable(metadata.get("x-ze-operation-id"))) return;
  std::string value;
  if (const std::string* from_baggage = baggage(ambient.operation_id)) {
    value = *from_baggage;
  } else if (ambient.span.valid()) {
    value = ambient.span.trace_id_hex();
  } else {
    const std::string id = uuid::new_v4().simple();
    value.reserve(prefix.size() + 1 + id.size());
    value.append(prefix).append("-").append(id);
  }
  set_made_header(metadata, "x-ze-operation-id", std::move(value));
}

void inject_trace_context(rpc_transport::HeaderMap& metadata, const AmbientTrace& ambient) {
  if (const std::string* id = baggage(ambient.request_id)) set_metadata_header(metadata, "x-request-id", *id);
  if (const std::string* id = baggage(ambient.operation_id)) set_metadata_header(metadata, "x-ze-operation-id", *id);
}

rpc_transport::HeaderMap attempt_metadata(const rpc_transport::HeaderMap& defaults,
                                          const rpc_transport::HeaderMap& call_headers, const AmbientTrace& ambient) {
  rpc_transport::HeaderMap metadata = rpc_transport::merge_request_headers(defaults, call_headers);
  ensure_request_id(metadata, ambient);
  ensure_operation_id(metadata, "rpc", ambient);
  inject_trace_context(metadata, ambient);
  return metadata;
}

}  // namespace ze::core
