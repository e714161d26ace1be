// Placeholder until the full parser lands: accepts "scheme:rest" only.
#include "support/url.h"

#include <cctype>

namespace ze::url {

const char* to_string(ParseError error) {
  switch (error) {
    case ParseError::empty_host: return "empty host";
    case ParseError::idna_error: return "invalid international domain name";
    case ParseError::invalid_port: return "invalid port number";
    case ParseError::invalid_ipv4_address: return "invalid IPv4 address";
    case ParseError::invalid_ipv6_address: return "invalid IPv6 address";
    case ParseError::invalid_domain_character: return "invalid domain character";
    case ParseError::relative_url_without_base: return "relative URL without a base";
    case ParseError::relative_url_with_cannot_be_a_base_base: return "relative URL with a cannot-be-a-base base";
    case ParseError::overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

Result<Url, ParseError> parse(std::string_view input, const Url*) {
  const auto colon = input.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail(ParseError::relative_url_without_base);
  for (char c : input.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return fail(ParseError::relative_url_without_base);
    }
  }
  Url url;
  url.href_ = std::string(input);
  url.scheme_end_ = static_cast<std::uint32_t>(colon);
  return url;
}

}  // namespace ze::url

namespace ze::url {
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
}  // namespace ze::url
