#include "support/url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/json_reader.h"

namespace ze::url {
namespace {

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The scheme an input text starts with (lowercased), or "" for a relative
// reference; leading controls and embedded tabs/newlines are ignored as
// the parser ignores them.
std::string leading_scheme(std::string_view input) {
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
  std::size_t start = i;
  if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i]))) return "";
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' ||
                          s[i] == '-' || s[i] == '.'))
    ++i;
  if (i >= s.size() || s[i] != ':') return "";
  std::string scheme = s.substr(start, i - start);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool contains_xn_label(std::string_view s) {
  std::string lowered(s);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("xn--") != std::string::npos;
}

std::string field(const test::Json& c, std::string_view key) {
  const test::Json* v = c.find(key);
  return v && v->is_string() ? v->str() : std::string();
}

std::string port_text(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }

struct Tally {
  int run = 0, passed = 0, idna = 0;
  std::vector<std::string> failures;
};

// Runs the published cases chosen by `wanted` and checks every URL part the
// type exposes. Cases whose host needs IDNA processing of non-ASCII text
// (or validity checks of a punycode label) are counted apart: the parser
// refuses those hosts by design.
Tally run_cases(const test::Json& doc, bool (*wanted)(const test::Json&)) {
  Tally t;
  for (const auto& c : doc.array()) {
    if (!c.is_object() || !wanted(c)) continue;
    const std::string input = field(c, "input");
    const test::Json* base_json = c.find("base");
    const bool expect_failure = c.find("failure") != nullptr;

    std::optional<Url> base;
    if (base_json && base_json->is_string()) {
      auto b = parse(base_json->str());
      if (!b) {
        t.failures.push_back("base does not parse: " + base_json->str());
        continue;
      }
      base = *b;
    }
    auto r = parse(input, base ? &*base : nullptr);

    if (contains_xn_label(input) || contains_xn_label(field(c, "hostname")) ||
        (!expect_failure && !r && r.error() == ParseError::idna_error)) {
      ++t.idna;
      continue;
    }
    ++t.run;
    std::string where = "input <" + input + "> base <" +
                        (base ? base->href() : std::string("null")) + ">: ";
    if (expect_failure) {
      if (r) t.failures.push_back(where + "expected failure, got " + r->href());
      else ++t.passed;
      continue;
    }
    if (!r) {
      t.failures.push_back(where + "failed with " + to_string(r.error()));
      continue;
    }
    std::string got = r->href() + "|" + r->protocol() + "|" + std::string(r->username()) + "|" +
                      std::string(r->password()) + "|" + std::string(r->host()) + "|" +
                      std::string(r->hostname()) + "|" + port_text(*r) + "|" +
                      std::string(r->pathname()) + "|" + std::string(r->search()) + "|" +
                      std::string(r->hash());
    std::string want = field(c, "href") + "|" + field(c, "protocol") + "|" +
                       field(c, "username") + "|" + field(c, "password") + "|" +
                       field(c, "host") + "|" + field(c, "hostname") + "|" + field(c, "port") +
                       "|" + field(c, "pathname") + "|" + field(c, "search") + "|" +
                       field(c, "hash");
    if (got != want) t.failures.push_back(where + "got " + got + " want " + want);
    else ++t.passed;
  }
  return t;
}

class UrlTestData : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(ZE_TESTDATA_DIR) + "/urltestdata.json";
    auto doc = test::JsonReader::read_file(path);
    ASSERT_TRUE(doc && doc->is_array()) << "cannot read " << path;
    doc_ = std::move(*doc);
  }
  test::Json doc_;
};

// Inputs and bases of the special schemes, and relative references.
bool special_case(const test::Json& c) {
  const test::Json* base = c.find("base");
  if (base && base->is_string() && !is_special_scheme(leading_scheme(base->str()))) return false;
  std::string scheme = leading_scheme(field(c, "input"));
  return scheme.empty() ? (base && base->is_string()) || c.find("failure") != nullptr
                        : is_special_scheme(scheme);
}

bool other_case(const test::Json& c) { return !special_case(c); }

void report(const char* what, const Tally& t) {
  std::string failures;
  for (const auto& f : t.failures) failures += "\n  " + f;
  EXPECT_TRUE(t.failures.empty()) << t.failures.size() << " failing cases:" << failures;
  std::printf("%s: %d of %d cases pass (%d IDNA cases left out)\n", what, t.passed, t.run,
              t.idna);
}

TEST_F(UrlTestData, SpecialSchemesAndRelativeReferences) {
  Tally t = run_cases(doc_, special_case);
  EXPECT_GT(t.run, 400);
  report("special schemes", t);
}

TEST_F(UrlTestData, NonSpecialSchemes) {
  Tally t = run_cases(doc_, other_case);
  report("non-special schemes", t);
}

// The failure class matters: its text ends up in the client's construction
// error.
TEST(UrlParse, FailureClasses) {
  struct Case {
    const char* input;
    ParseError error;
  };
  const Case cases[] = {
      {"api.example.com", ParseError::relative_url_without_base},
      {"127.0.0.1:8080", ParseError::relative_url_without_base},
      {"", ParseError::relative_url_without_base},
      {"https://", ParseError::empty_host},
      {"https://user@/x", ParseError::empty_host},
      {"http://:80/", ParseError::empty_host},
      {"https://h:65536/", ParseError::invalid_port},
      {"https://h:8a/", ParseError::invalid_port},
      {"https://h:99999999999999999999/", ParseError::invalid_port},
      {"http://1.2.3.256/", ParseError::invalid_ipv4_address},
      {"http://0x100000000/", ParseError::invalid_ipv4_address},
      {"http://1.2.3.4.5/", ParseError::invalid_ipv4_address},
      {"http://[::1/", ParseError::invalid_ipv6_address},
      {"http://[1:2:3:4:5:6:7:8:9]/", ParseError::invalid_ipv6_address},
      {"http://[::1::2]/", ParseError::invalid_ipv6_address},
      {"http://a b/", ParseError::invalid_domain_character},
      {"http://a%25b/", ParseError::invalid_domain_character},
      {"http://a<b/", ParseError::invalid_domain_character},
      {"foo://a b/", ParseError::invalid_domain_character},
      {"https://b\xC3\xBC" "cher.example/", ParseError::idna_error},
      {"https://%C3%BC.example/", ParseError::idna_error},
      {"https://xn--/", ParseError::idna_error},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    ASSERT_FALSE(r) << c.input << " parsed as " << r->href();
    EXPECT_EQ(r.error(), c.error) << c.input << ": " << to_string(r.error());
  }

  auto opaque = parse("mailto:x");
  ASSERT_TRUE(opaque);
  auto joined = opaque->join("y");
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), ParseError::relative_url_with_cannot_be_a_base_base);
}

TEST(UrlParse, ErrorTexts) {
  EXPECT_STREQ(to_string(ParseError::relative_url_without_base), "relative URL without a base");
  EXPECT_STREQ(to_string(ParseError::empty_host), "empty host");
  EXPECT_STREQ(to_string(ParseError::invalid_port), "invalid port number");
  EXPECT_STREQ(to_string(ParseError::invalid_ipv4_address), "invalid IPv4 address");
  EXPECT_STREQ(to_string(ParseError::invalid_ipv6_address), "invalid IPv6 address");
  EXPECT_STREQ(to_string(ParseError::invalid_domain_character), "invalid domain character");
  EXPECT_STREQ(to_string(ParseError::idna_error), "invalid international domain name");
  EXPECT_STREQ(to_string(ParseError::overflow), "URLs more than 4 GB are not supported");
}

// The three uses the client makes of URLs: a base URL, a join, and the
// parts the transport reads.
TEST(UrlParse, ClientBaseUrlAndEndpoint) {
  struct Case {
    const char* base;
    const char* reference;
    const char* joined;
  };
  const Case cases[] = {
      {"https://api.example.com", "rpc", "https://api.example.com/rpc"},
      {"https://api.example.com/v1/", "rpc", "https://api.example.com/v1/rpc"},
      {"https://api.example.com/v1", "rpc", "https://api.example.com/rpc"},
      {"HTTPS://API.Example.COM:443/a/./b/../", "rpc", "https://api.example.com/a/rpc"},
      {"https://[::1]:8443/", "rpc", "https://[::1]:8443/rpc"},
      {"http://127.1:80/x?q#f", "rpc", "http://127.0.0.1/rpc"},
  };
  for (const auto& c : cases) {
    auto base = parse(c.base);
    ASSERT_TRUE(base) << c.base;
    auto joined = base->join(c.reference);
    ASSERT_TRUE(joined) << c.base;
    EXPECT_EQ(joined->href(), c.joined);
  }

  auto u = parse("https://api.example.com");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://api.example.com/");  // an empty path gains "/"
  EXPECT_EQ(u->port(), std::nullopt);
  EXPECT_EQ(u->port_or_default(), 443);
  EXPECT_TRUE(u->is_special());

  auto v6 = parse("https://u:p@[0:0:0:0:0:0:0:1]:8443/p?q#f");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->hostname(), "[::1]");
  EXPECT_EQ(v6->host(), "[::1]:8443");
  EXPECT_EQ(v6->port_or_default(), 8443);
  EXPECT_EQ(v6->username(), "u");
  EXPECT_EQ(v6->password(), "p");
  EXPECT_EQ(v6->search(), "?q");
  EXPECT_EQ(v6->hash(), "#f");

  // A host name, a colon and a port without a scheme reads as a scheme.
  auto odd = parse("localhost:8080");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->scheme(), "localhost");
  EXPECT_FALSE(odd->is_special());
  EXPECT_EQ(odd->port_or_default(), std::nullopt);
  EXPECT_FALSE(odd->join("rpc"));
}

// Diagnostics show a URL's password as "***", whether the URL parsed or
// not; the rest stays readable.
TEST(UrlRedaction, PasswordsNeverShow) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case parsed[] = {
      {"https://user:hunter2@api.example.com/v1/", "https://user:***@api.example.com/v1/"},
      {"https://:hunter2@h/rpc", "https://:***@h/rpc"},
      {"https://user@h/a@b", "https://user@h/a@b"},
      {"https://h:8443/a@b", "https://h:8443/a@b"},
      {"user:hunter2@host:443", "user:***@host:443"},  // a scheme "user" and an opaque path
  };
  for (const auto& c : parsed) {
    auto url = parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(redacted(*url), c.shown) << c.url;
  }
  const Case unparsed[] = {
      {"https://user:hunter2@h:99999", "https://user:***@h:99999"},
      {"https://user:hun@ter2@h:99999/", "https://user:***@h:99999/"},
      {"user:hunter2@", "user:***@"},
      {"https:\\\\user:hunter2@h:0x", "https:***@h:0x"},
      {"https://h:99999", "https://h:99999"},
      {"https://user@h:99999", "https://user@h:99999"},
      {"not a url", "not a url"},
  };
  for (const auto& c : unparsed) EXPECT_EQ(redacted_text(c.url), c.shown) << c.url;
}

TEST(UrlParse, EmptyQueryAndFragmentArePresentButBlank) {
  auto u = parse("https://h/p?#");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->has_query());
  EXPECT_TRUE(u->has_fragment());
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->hash(), "");
  EXPECT_EQ(u->href(), "https://h/p?#");
  auto joined = u->join("?x");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->href(), "https://h/p?x");
}

}  // namespace
}  // namespace ze::url
