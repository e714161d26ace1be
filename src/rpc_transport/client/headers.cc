#include "rpc_transport/client/headers.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace ze::rpc_transport {
namespace {

std::string lowercase(std::string text) {
  // Names are nearly always lowercase ASCII already: nothing is written
  // before the first byte that may change.
  const auto first = std::find_if(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') || b >= 0x80;
  });
  for (auto it = first; it != text.end(); ++it) {
    char& c = *it;
    const auto b = static_cast<unsigned char>(c);
    // ASCII without the locale lookup; other bytes as the locale says.
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + ('a' - 'A'));
    } else {
      c = static_cast<char>(std::tolower(b));
    }
  }
  return text;
}

// What each byte may be in a header value: sendable (tab, or 0x20 to 0xFF
// but DEL), and visible ASCII (tab, or 0x20 to 0x7E), as tables: every
// value of every attempt is checked byte by byte, twice.
constexpr std::uint8_t kSendable = 1;
constexpr std::uint8_t kVisibleAscii = 2;
constexpr std::array<std::uint8_t, 256> kValueBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (int b = 0; b < 256; ++b) {
    if (b == 0x09 || (b >= 0x20 && b != 0x7F)) bytes[b] |= kSendable;
    if (b == 0x09 || (b >= 0x20 && b <= 0x7E)) bytes[b] |= kVisibleAscii;
  }
  return bytes;
}();

bool bytes_have(std::string_view value, std::uint8_t kind) {
  return std::all_of(value.begin(), value.end(),
                     [kind](char c) { return (kValueBytes[static_cast<unsigned char>(c)] & kind) != 0; });
}

// bytes_have, eight bytes at a time where it can: a word of 0x20 to 0x7E
// has every kind, and values are nearly all such text (ids, tokens), so
// only a word that may hold anything else (a tab, a control or high byte)
// is looked up byte by byte.
bool all_bytes(std::string_view value, std::uint8_t kind) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + i, 8);
    // Zero only when every byte is in 0x20 to 0x7E. A byte of 0x80 or more
    // shows through `| word`; below that, +1 sets the high bit of 0x7F
    // alone, and -0x20 that of the lowest byte under 0x20 (borrows start
    // only there). Other bits may be set too, but then the bytes are
    // looked up anyway.
    const std::uint64_t outside = (((word + kOnes) | word) | ((word - 0x20 * kOnes) & ~word)) & kHighs;
    if (outside != 0 && !bytes_have(value.substr(i, 8), kind)) return false;
  }
  return bytes_have(value.substr(i), kind);
}

bool valid_value(const std::string& value) { return all_bytes(value, kVisibleAscii); }

}  // namespace

bool is_valid_header_value(std::string_view value) { return all_bytes(value, kSendable); }

void HeaderMap::append(std::string name, std::string value) {
  entries_.push_back(wire::Header{lowercase(std::move(name)), std::move(value)});
}

void HeaderMap::append_lowercase(std::string name, std::string value) {
  assert(lowercase(name) == name && "append_lowercase takes names that are lowercase already");
  entries_.push_back(wire::Header{std::move(name), std::move(value)});
}

void HeaderMap::insert(std::string name, std::string value) {
  name = lowercase(std::move(name));
  std::erase_if(entries_, [&](const auto& entry) { return entry.name == name; });
  entries_.push_back(wire::Header{std::move(name), std::move(value)});
}

bool HeaderMap::contains(std::string_view name) const { return get(name) != nullptr; }

namespace {

bool distinct(const std::vector<wire::Header>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[j].name == entries[i].name) return false;
    }
  }
  return true;
}

}  // namespace

bool HeaderMap::names_distinct() const { return distinct(entries_); }

const std::string* HeaderMap::get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) return &v;
  }
  return nullptr;
}

HeaderMap merge_request_headers(const HeaderMap& defaults, const HeaderMap& call_headers) {
  HeaderMap merged;
  // Room for the ids an attempt adds after the merge, too.
  merged.reserve(defaults.size() + call_headers.size() + 2);
  // A default the call overrides keeps its place: the call's values take it.
  // Both maps hold their names lowercase already.
  auto append_all = [&merged](const HeaderMap& from, const std::string& name) {
    for (const auto& [n, v] : from.entries()) {
      if (n == name) merged.append_lowercase(n, v);
    }
  };
  for (const auto& [name, value] : defaults.entries()) {
    if (merged.contains(name)) continue;
    append_all(call_headers.contains(name) ? call_headers : defaults, name);
  }
  for (const auto& [name, value] : call_headers.entries()) {
    if (!merged.contains(name)) append_all(call_headers, name);
  }
  return merged;
}

namespace {

HeaderError value_error(const wire::Header& entry) {
  return HeaderError{HeaderError::Kind::value, entry.name, "failed to convert header to a str"};
}

// One pair per value, names at their first position with all their values
// there; `take` hands an entry's texts to a header (a copy or a move). For
// names that repeat: distinct names are handled by the callers.
template <class Entries, class Take>
Result<std::vector<wire::Header>, HeaderError> group_headers(Entries& entries, Take take) {
  std::vector<wire::Header> out;
  out.reserve(entries.size());
  std::vector<bool> taken(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (taken[i]) continue;
    // All values of this name, in insertion order, at its first position.
    const std::string name = entries[i].name;
    for (std::size_t j = i; j < entries.size(); ++j) {
      if (taken[j] || entries[j].name != name) continue;
      taken[j] = true;
      if (!valid_value(entries[j].value)) return fail(value_error(entries[j]));
      out.push_back(take(entries[j]));
    }
  }
  return out;
}

// The first entry whose value cannot be sent, in list order, or null.
const wire::Header* first_invalid(const std::vector<wire::Header>& entries) {
  for (const auto& entry : entries) {
    if (!valid_value(entry.value)) return &entry;
  }
  return nullptr;
}

}  // namespace

DefaultHeaders::DefaultHeaders(HeaderMap headers) : map_(std::move(headers)) { encode(); }

void DefaultHeaders::insert(std::string name, std::string value) {
  map_.insert(std::move(name), std::move(value));
  encode();
}

void DefaultHeaders::encode() {
  encoded_.reset();
  auto list = headers_to_strings(map_);
  if (!list) return;
  if (auto items = wire::encode_headers(*list)) encoded_ = std::move(*items);
}

Result<std::vector<wire::Header>, HeaderError> headers_to_strings(const HeaderMap& headers) {
  const auto& entries = headers.entries();
  // Names in a call's headers are nearly always distinct: then the entries
  // are the pairs, in order.
  if (headers.names_distinct()) {
    if (const wire::Header* bad = first_invalid(entries)) return fail(value_error(*bad));
    return entries;
  }
  return group_headers(entries, [](const wire::Header& entry) { return entry; });
}

Result<std::vector<wire::Header>, HeaderError> headers_to_strings(HeaderMap&& headers) {
  auto entries = headers.take_entries();
  if (distinct(entries)) {
    if (const wire::Header* bad = first_invalid(entries)) return fail(value_error(*bad));
    return entries;
  }
  return group_headers(entries, [](wire::Header& entry) { return std::move(entry); });
}

}  // namespace ze::rpc_transport
