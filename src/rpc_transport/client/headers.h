// Request headers of one call, in the order they were added.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rpc_transport/errors.h"
#include "rpc_transport/wire.h"

namespace ze::rpc_transport {

// A header map that keeps insertion order and allows a name more than once.
// Names are stored lowercase.
class HeaderMap {
 public:
  void append(std::string name, std::string value);
  // Replaces every value of `name` with one.
  void insert(std::string name, std::string value);
  bool contains(std::string_view name) const;
  const std::string* get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Hands the entries over, leaving the map empty.
  std::vector<std::pair<std::string, std::string>> take_entries() { return std::move(entries_); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Whether a header value can be sent: tab or bytes 0x20 to 0xFF except DEL.
bool is_valid_header_value(std::string_view value);

// The defaults, then every header of the call after them; a name the call
// sets replaces every default value of that name.
HeaderMap merge_request_headers(const HeaderMap& defaults, const HeaderMap& call_headers);

// One pair per value: names in the order first inserted, each name's values
// in insertion order. A value must be visible ASCII or tab.
Result<std::vector<wire::Header>, HeaderError> headers_to_strings(const HeaderMap& headers);
// The same, moving the map's texts instead of copying them.
Result<std::vector<wire::Header>, HeaderError> headers_to_strings(HeaderMap&& headers);

}  // namespace ze::rpc_transport
