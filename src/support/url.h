// Absolute URLs as the WHATWG URL Standard parses and serialises them.
//
// We need URLs in three places: URL fields of platform messages (parsed
// without a base, a relative reference is an error), the API base URL of a
// client, and the endpoint formed by joining that base with a relative
// reference ("rpc"). Plain value types, no I/O; safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ze::url {

// Why a text is not a URL. The texts of `to_string` are the ones peers and
// error chains show.
enum class ParseError : std::uint8_t {
  empty_host,
  idna_error,
  invalid_port,
  invalid_ipv4_address,
  invalid_ipv6_address,
  invalid_domain_character,
  relative_url_without_base,
  relative_url_with_cannot_be_a_base_base,
  overflow,
};

// "empty host", "relative URL without a base", ...
const char* to_string(ParseError error);
// "EmptyHost", "RelativeUrlWithoutBase", ...: the diagnostic form.
const char* debug_name(ParseError error);

class Url {
 public:
  // The serialisation of the whole URL ("https://api.example.com/v1/rpc").
  const std::string& href() const { return href_; }

  // "https" (without the colon).
  std::string_view scheme() const;
  // "https:" as the URL Standard's `protocol` getter gives it.
  std::string protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); empty when
  // the URL has none.
  std::string_view hostname() const;
  // The host with ":port" when a non-default port is set.
  std::string_view host() const;
  // The port when it is not the scheme's default.
  std::optional<std::uint16_t> port() const;
  // The port, or the special scheme's default port (443 for https).
  std::optional<std::uint16_t> port_or_default() const;
  // "/v1/rpc"; an opaque path as is.
  std::string_view pathname() const;
  // "?a=b", or empty when the query is absent or empty.
  std::string_view search() const;
  // "#x", or empty when the fragment is absent or empty.
  std::string_view hash() const;
  bool has_query() const { return query_start_ != npos; }
  bool has_fragment() const { return fragment_start_ != npos; }
  // Whether the scheme is one of the URL Standard's special schemes.
  bool is_special() const;

  // Resolves `reference` against this URL (the URL Standard's parse with a
  // base): join("rpc") on "https://h/v1/" gives "https://h/v1/rpc".
  Result<Url, ParseError> join(std::string_view reference) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend Result<Url, ParseError> parse(std::string_view input, const Url* base);
  static constexpr std::uint32_t npos = 0xFFFFFFFF;

  // Offsets into href_, in the manner of a serialised URL's components:
  // scheme ends at scheme_end_ (before ':'), username at username_end_
  // (a ':' there starts the password, which ends before the '@' that
  // precedes host_start_), host spans [host_start_, host_end_), then
  // ":port" when set, the path starts at path_start_.
  std::string href_;
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = npos;     // index of '?', npos when absent
  std::uint32_t fragment_start_ = npos;  // index of '#', npos when absent
  std::optional<std::uint16_t> port_;
  bool has_authority_ = false;  // the host is not null (possibly empty)
  bool opaque_path_ = false;    // "mailto:x": the path is one opaque text
};

// Parses `input` as a URL, relative to `base` when one is given.
Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The text diagnostics show for a URL: its serialisation with a password,
// when it has one, shown as "***", as credentials are shown in text forms.
// A URL without a host goes by redacted_text.
std::string redacted(const Url& url);

// The same for a text that did not parse as a URL: whatever stands between
// the first ':' of its credentials and the last '@' shows as "***". It may
// hide more than a password, never less.
std::string redacted_text(std::string_view text);

}  // namespace ze::url
