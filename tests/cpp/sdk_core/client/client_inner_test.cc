// The transport's default headers: the bearer credential and the client
// version, taken from ZE_CLIENT_VERSION when that is usable; and the spans
// its build leaves, a failed one included.
#include "sdk_core/client/client_inner.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tracing/tracing.h"

namespace ze::core {
namespace {

TEST(ClientVersion, TrimsUnicodeWhiteSpaceAndFallsBackToOurOwn) {
  struct Case {
    std::optional<std::string> env;
    std::string version;
  } cases[] = {
      {std::nullopt, "0.1.0"},
      {"2.0.1", "2.0.1"},
      {" \t2.0.1\n", "2.0.1"},
      {"\u00a0\u20032.0.1\u3000\u2029", "2.0.1"},  // no-break, em and ideographic spaces
      {"2.0 rc1", "2.0 rc1"},                        // only the ends are trimmed
      {"", "0.1.0"},
      {"\u2003 \u00a0", "0.1.0"},
      {"2.0\xff", "0.1.0"},  // not UTF-8
      {"\xc3\x28", "0.1.0"},
      {"1.0-\u03b2", "1.0-\u03b2"},
  };
  for (const auto& c : cases) {
    TransportEnvironment environment;
    environment.client_version = c.env;
    EXPECT_EQ(client_version(environment), c.version) << (c.env ? *c.env : "(unset)");
  }
}

TEST(WithOptions, DefaultHeadersCarryTheCredentialAndASendableVersion) {
  boost::asio::io_context io;
  auto base = url::parse("https://h.example/");
  ASSERT_TRUE(base);
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> header;  // nullopt: left out
  } cases[] = {
      {std::nullopt, "0.1.0"},
      {"\u00a02.0.1 ", "2.0.1"},
      {"2.0\t1", "2.0\t1"},
      {"2.0\x01", std::nullopt},       // a control character
      {"1.0-\u03b2", std::nullopt},    // the stream-open message carries visible ASCII only
  };
  for (const auto& c : cases) {
    TransportEnvironment environment;
    environment.client_version = c.env;
    auto built = with_options(io, config::ClientSettings{*base, "", std::nullopt}, environment);
    ASSERT_TRUE(built) << built.error().chain();
    const auto& headers = (*built)->default_headers;
    EXPECT_EQ(*headers.get("authorization"), "Bearer ");
    const std::string* version = headers.get("x-ze-client-version");
    if (c.header) {
      ASSERT_NE(version, nullptr);
      EXPECT_EQ(*version, *c.header);
    } else {
      EXPECT_EQ(version, nullptr) << *version;
    }
    // Whatever the environment held, every default can be sent.
    EXPECT_TRUE(rpc_transport::headers_to_strings(headers));
  }
}

// The build runs in "with_options", which holds "build_transport" (the
// client over its trust roots), then "with_transport" (the headers); a step
// that fails leaves the spans of the steps it reached.
TEST(WithOptions, EachStepOfTheBuildHasItsSpan) {
  boost::asio::io_context io;
  auto base = url::parse("https://h.example/");
  ASSERT_TRUE(base);
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> ca_file;
    std::vector<std::string> spans;  // in the order they close
  } cases[] = {
      {"built", "t", std::nullopt, {"build_transport", "with_transport", "with_options"}},
      {"no CA file", "t", "/nonexistent/ze-ca.pem", {"build_transport", "with_options"}},
      {"a token that is no header value", "t\n", std::nullopt, {"build_transport", "with_transport", "with_options"}},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<tracing::CapturingSink>();
    tracing::ScopedSink scoped(sink);
    auto built = with_options(io, config::ClientSettings{*base, c.token, c.ca_file}, TransportEnvironment{});
    EXPECT_EQ(built.has_value(), std::string_view(c.name) == "built") << c.name;
    std::vector<std::string> names;
    for (const auto& span : sink->spans()) {
      names.push_back(span.name);
      EXPECT_EQ(span.target, "ze_sdk_core::client::transport") << c.name << " " << span.name;
      EXPECT_EQ(span.level, span.name == "with_options" ? tracing::Level::info : tracing::Level::debug)
          << c.name << " " << span.name;
      EXPECT_TRUE(span.fields.empty()) << c.name << " " << span.name;
    }
    EXPECT_EQ(names, c.spans) << c.name;
    // The steps are the build's own: one trace with it.
    for (const auto& span : sink->spans()) {
      EXPECT_EQ(span.context.trace_id, sink->spans().back().context.trace_id) << c.name << " " << span.name;
    }
  }
}

}  // namespace
}  // namespace ze::core
