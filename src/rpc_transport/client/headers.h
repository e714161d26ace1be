// Request headers of one call, in the order they were added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rpc_transport/errors.h"
#include "rpc_transport/wire.h"

namespace ze::rpc_transport {

// A header map that keeps insertion order and allows a name more than once.
// Names are stored lowercase. Entries are kept as the open message carries
// them, so a map whose names are distinct becomes its header list as it is.
class HeaderMap {
 public:
  void append(std::string name, std::string value);
  // append for a name that is lowercase already: one of the SDK's own
  // literals, or a name taken from another map. It is stored as given, with
  // no lowering pass; a caller's name goes through append.
  void append_lowercase(std::string name, std::string value);
  // Replaces every value of `name` with one.
  void insert(std::string name, std::string value);
  bool contains(std::string_view name) const;
  const std::string* get(std::string_view name) const;
  const std::vector<wire::Header>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // No name appears twice: the entries are then their own header list.
  bool names_distinct() const;
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Hands the entries over, leaving the map empty.
  std::vector<wire::Header> take_entries() { return std::move(entries_); }

 private:
  std::vector<wire::Header> entries_;
};

// A client's default headers, with their list items encoded once for every
// open message that starts with them. The encoding is remade on each change,
// all of which come while the client's transport is built; it is absent
// when a default cannot be sent, and every call then fails as it would.
class DefaultHeaders {
 public:
  DefaultHeaders() : DefaultHeaders(HeaderMap{}) {}
  // Implicit: a transport is built from a map.
  DefaultHeaders(HeaderMap headers);
  void insert(std::string name, std::string value);
  const HeaderMap& map() const { return map_; }
  operator const HeaderMap&() const { return map_; }
  const std::string* get(std::string_view name) const { return map_.get(name); }
  bool contains(std::string_view name) const { return map_.contains(name); }
  const std::vector<wire::Header>& entries() const { return map_.entries(); }
  // The items of headers_to_strings(map()), or null.
  const wire::EncodedHeaders* encoded() const { return encoded_ ? &*encoded_ : nullptr; }

 private:
  void encode();

  HeaderMap map_;
  std::optional<wire::EncodedHeaders> encoded_;
};

// The headers of one attempt as its open message carries them: the whole
// list, or, with `after_defaults`, those that follow the transport's
// encoded default headers.
struct AttemptHeaders {
  AttemptHeaders(HeaderMap all) : headers(std::move(all)) {}
  AttemptHeaders(HeaderMap after, bool after_defaults) : headers(std::move(after)), after_defaults(after_defaults) {}
  HeaderMap headers;
  bool after_defaults = false;
};

// Whether a header value can be sent: tab or bytes 0x20 to 0xFF except DEL.
bool is_valid_header_value(std::string_view value);

// The defaults, then every header of the call after them; a name the call
// sets replaces every default value of that name.
HeaderMap merge_request_headers(const HeaderMap& defaults, const HeaderMap& call_headers);

// One pair per value: names in the order first inserted, each name's values
// in insertion order. A value must be visible ASCII or tab.
Result<std::vector<wire::Header>, HeaderError> headers_to_strings(const HeaderMap& headers);
// The same, taking the map's entries: when its names are distinct, they are
// the list, handed over without a copy.
Result<std::vector<wire::Header>, HeaderError> headers_to_strings(HeaderMap&& headers);

}  // namespace ze::rpc_transport
