#include "sdk_core/client/metadata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "support/random.h"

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

// An attempt's headers seen whole while they are kept in two parts: the
// client's defaults, which no call header replaces, then the rest, where
// new headers go.
struct AfterDefaults {
  const rpc_transport::HeaderMap& defaults;
  rpc_transport::HeaderMap& rest;

  const std::string* get(std::string_view name) const {
    const std::string* value = defaults.get(name);
    return value ? value : rest.get(name);
  }
  bool contains(std::string_view name) const { return get(name) != nullptr; }
  void append(std::string name, std::string value) { rest.append(std::move(name), std::move(value)); }
  void append_lowercase(std::string name, std::string value) {
    rest.append_lowercase(std::move(name), std::move(value));
  }
};

// The steps below work on either form of the headers.
template <class Metadata>
void set_header(Metadata& metadata, std::string_view name, const std::string& value) {
  if (metadata.contains(name) || !rpc_transport::is_valid_header_value(value)) return;
  metadata.append(std::string(name), value);
}

// set_header for a value made for the call: moved in, not copied.
template <class Metadata>
void set_made_header(Metadata& metadata, std::string_view name, std::string value) {
  if (metadata.contains(name) || !rpc_transport::is_valid_header_value(value)) return;
  metadata.append(std::string(name), std::move(value));
}

// set_made_header for a header of our own: `name` a lowercase literal and
// `value` text this module wrote (hex digits, ids), visible ASCII by
// construction, so neither is lowered nor checked. Never for a value with
// anything of a caller's in it, baggage included.
template <class Metadata>
void set_generated_header(Metadata& metadata, std::string_view name, std::string value) {
  if (!metadata.contains(name)) metadata.append_lowercase(std::string(name), std::move(value));
}

// The fresh version 4 ids of one attempt. Nearly every attempt needs both
// (its request id and its operation id): they come from one draw of the
// random source, the second half kept until asked for.
class FreshIds {
 public:
  uuid::Uuid next() {
    if (left_ == 0) {
      random_bytes(drawn_);
      left_ = 2;
    }
    uuid::Uuid::Bytes bytes;
    std::memcpy(bytes.data(), drawn_.data() + 16 * (2 - left_), 16);
    --left_;
    return uuid::v4_from(bytes);
  }

 private:
  std::array<std::uint8_t, 32> drawn_;
  int left_ = 0;
};

template <class Metadata>
void ensure_request_id_in(Metadata& metadata, const AmbientTrace& ambient, FreshIds& ids) {
  if (usable(metadata.get("x-request-id"))) return;
  if (const std::string* from_baggage = baggage(ambient.request_id)) {
    set_made_header(metadata, "x-request-id", *from_baggage);
  } else {
    set_generated_header(metadata, "x-request-id", ids.next().hyphenated());
  }
}

template <class Metadata>
void ensure_operation_id_in(Metadata& metadata, std::string_view prefix, const AmbientTrace& ambient,
                            FreshIds& ids) {
  if (usable(metadata.get("x-ze-operation-id"))) return;
  if (const std::string* from_baggage = baggage(ambient.operation_id)) {
    set_made_header(metadata, "x-ze-operation-id", *from_baggage);
  } else if (ambient.span.valid()) {
    set_generated_header(metadata, "x-ze-operation-id", ambient.span.trace_id_hex());
  } else if (rpc_transport::is_valid_header_value(prefix)) {
    // The prefix is the caller's part of the value, checked as a whole value
    // would be (the rest is hex and a hyphen); the id is written straight
    // after it, into the one allocation.
    std::string value(prefix.size() + 1 + uuid::Uuid::kSimpleSize, '-');
    prefix.copy(value.data(), prefix.size());
    ids.next().write_simple(value.data() + prefix.size() + 1);
    set_generated_header(metadata, "x-ze-operation-id", std::move(value));
  }
}

template <class Metadata>
void inject_trace_context_in(Metadata& metadata, const AmbientTrace& ambient) {
  if (const std::string* id = baggage(ambient.request_id)) set_header(metadata, "x-request-id", *id);
  if (const std::string* id = baggage(ambient.operation_id)) set_header(metadata, "x-ze-operation-id", *id);
}

template <class Metadata>
void add_attempt_ids(Metadata& metadata, const AmbientTrace& ambient) {
  FreshIds ids;
  ensure_request_id_in(metadata, ambient, ids);
  ensure_operation_id_in(metadata, "rpc", ambient, ids);
  inject_trace_context_in(metadata, ambient);
}

}  // namespace

rpc_transport::HeaderMap idempotency_headers(const uuid::Uuid& key) {
  rpc_transport::HeaderMap headers;
  headers.reserve(3);
  headers.append_lowercase("idempotency-key", key.hyphenated());
  return headers;
}

void set_metadata_header(rpc_transport::HeaderMap& metadata, std::string_view name, const std::string& value) {
  set_header(metadata, name, value);
}

void ensure_request_id(rpc_transport::HeaderMap& metadata, const AmbientTrace& ambient) {
  FreshIds ids;
  ensure_request_id_in(metadata, ambient, ids);
}

void ensure_operation_id(rpc_transport::HeaderMap& metadata, std::string_view prefix, const AmbientTrace& ambient) {
  FreshIds ids;
  ensure_operation_id_in(metadata, prefix, ambient, ids);
}

void inject_trace_context(rpc_transport::HeaderMap& metadata, const AmbientTrace& ambient) {
  inject_trace_context_in(metadata, ambient);
}

rpc_transport::HeaderMap attempt_metadata(const rpc_transport::HeaderMap& defaults,
                                          const rpc_transport::HeaderMap& call_headers, const AmbientTrace& ambient) {
  rpc_transport::HeaderMap metadata = rpc_transport::merge_request_headers(defaults, call_headers);
  add_attempt_ids(metadata, ambient);
  return metadata;
}

namespace {

// Whether the open message takes the call's headers after the encoded
// defaults: they replace none of them.
bool follows_defaults(const rpc_transport::DefaultHeaders& defaults, const rpc_transport::HeaderMap& call_headers) {
  if (!defaults.encoded()) return false;
  return std::none_of(call_headers.entries().begin(), call_headers.entries().end(),
                      [&](const auto& entry) { return defaults.contains(entry.name); });
}

// `rest`, the merge of the defaults' complement, with the attempt's ids.
rpc_transport::AttemptHeaders after_defaults(const rpc_transport::DefaultHeaders& defaults,
                                             rpc_transport::HeaderMap rest, const AmbientTrace& ambient) {
  AfterDefaults metadata{defaults.map(), rest};
  add_attempt_ids(metadata, ambient);
  return rpc_transport::AttemptHeaders(std::move(rest), true);
}

}  // namespace

rpc_transport::AttemptHeaders attempt_headers(const rpc_transport::DefaultHeaders& defaults,
                                              const rpc_transport::HeaderMap& call_headers,
                                              const AmbientTrace& ambient) {
  if (!follows_defaults(defaults, call_headers)) return attempt_metadata(defaults.map(), call_headers, ambient);
  // The merge of the defaults' complement: the call's headers, each name's
  // values together at its first place.
  return after_defaults(defaults, rpc_transport::merge_request_headers({}, call_headers), ambient);
}

rpc_transport::AttemptHeaders attempt_headers(const rpc_transport::DefaultHeaders& defaults,
                                              rpc_transport::HeaderMap&& call_headers,
                                              const AmbientTrace& ambient) {
  if (!follows_defaults(defaults, call_headers)) return attempt_metadata(defaults.map(), call_headers, ambient);
  // With distinct names the merge would copy the map as it is.
  if (!call_headers.names_distinct()) {
    return after_defaults(defaults, rpc_transport::merge_request_headers({}, call_headers), ambient);
  }
  return after_defaults(defaults, std::move(call_headers), ambient);
}

}  // namespace ze::core
