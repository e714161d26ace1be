// Building a direct transport from a connection-token reply, and how its
// failures read as SDK errors. Nothing here connects.
#include "sdk_core/client/direct_connect.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace ze::core {
namespace {

// Builds a reply in which only the endpoint and routing id vary; the fixed "cap" and 1234 are the
// values the assertions below look for.
rpc::ops::vm::connect_token::Success token(std::string endpoint, std::uint32_t bid) {
  rpc::ops::vm::connect_token::Success reply;
  reply.endpoint = std::move(endpoint);
  reply.jwt = "cap";
  reply.cert_fingerprint_sha256 = codec::Bytes32{};
  reply.expires_at_ms = 1234;
  reply.bid = bid;
  return reply;
}

// Unwraps two layers, the SDK error's Rpc case and then its InternalError. A mismatch at either
// layer comes back as text instead of a null dereference, so a failed EXPECT_EQ shows which layer
// differed. The detail is returned by value, so passing a temporary error is fine.
std::string internal_detail(const SdkError& error) {
  const auto* rpc = error.as<sdk_error::Rpc>();
  if (!rpc) return "not an Rpc error";
  const auto* internal = std::get_if<rpc::error::InternalError>(&rpc->error);
  return internal ? internal->detail : "not an InternalError";
}

class PinnedTransport : public ::testing::Test {
 protected:
  // The parse result is dereferenced unchecked, so `reply.endpoint` must be a valid absolute URL.
  // That is why the InvalidEndpoint case is constructed by hand further down instead of going
  // through here.
  Result<DirectTransport, DirectConnectError> build(const rpc::ops::vm::connect_token::Success& reply) {
    return build_pinned_transport(io_, reply, *url::parse(reply.endpoint), quic::Sha256{});
  }
  // Never run by these tests. As a fixture member it outlives the transports that the test bodies
  // hold as locals.
  boost::asio::io_context io_;
};

TEST_F(PinnedTransport, CarriesTheCapabilityAloneAndItsExpiry) {
  auto direct = build(token("https://agent.example:4433/rpc", 7));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->expires_at_ms, 1234);
  const auto& headers = direct->transport->default_headers.entries();
  // The exact count matters: an extra default, such as the client version that with_options adds,
  // would fail here.
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0], (rpc_transport::wire::Header{"authorization", "Bearer cap"}));
}

TEST_F(PinnedTransport, RefusesRoutingDataItCannotUse) {
  // Routing id 0: not routable yet, whatever the host.
  for (const char* endpoint : {"https://agent.example/rpc", "https://[::1]:4433/rpc"}) {
    auto direct = build(token(endpoint, 0));
    ASSERT_FALSE(direct.has_value());
    const auto* not_ready = std::get_if<direct_connect_error::NotReady>(&direct.error());
    ASSERT_NE(not_ready, nullptr);
    EXPECT_EQ(not_ready->text, "VM is not routable yet");
  }
  // The sign bit: refused for a host name, unused for an IPv6 literal.
  auto routed = build(token("https://agent.example/rpc", 0x80000001u));
  // 0x80000001 is bit 31 plus 1, so it is non-zero and gets past the routing id 0 refusal; only
  // the sign bit can be the cause.
  ASSERT_FALSE(routed.has_value());
  EXPECT_EQ(internal_detail(direct_connect_error_to_sdk(std::move(routed).error())),
            "server returned invalid VM connection routing data 0x80000001: raw bid 0x80000001 has the sign bit "
            "set; only 31-bit values are valid");
  EXPECT_TRUE(build(token("https://[::1]:4433/rpc", 0x80000001u)).has_value());
}

TEST_F(PinnedTransport, RefusesACapabilityThatIsNoHeaderValue) {
  auto reply = token("https://agent.example/rpc", 7);
  // Endpoint and routing id are both usable, which leaves the line break in the capability as the
  // only reason to fail. The expected text does not repeat the capability.
  reply.jwt = "cap\nInjected: yes";
  auto direct = build(reply);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(internal_detail(direct_connect_error_to_sdk(std::move(direct).error())),
            "failed to encode VM connection authorization: failed to parse header value");
}

TEST(DirectConnectError, ReadsAsTheSdkErrorCallersActOn) {
  // This case maps to the typed NotReady rather than InternalError, which is what keeps it
  // retryable; the conversion puts "VM connection is not ready: " before the text.
  const SdkError not_ready = direct_connect_error_to_sdk(
      direct_connect_error::NotReady{std::string(kFingerprintNotRegistered)});
  const auto* rpc = not_ready.as<sdk_error::Rpc>();
  ASSERT_NE(rpc, nullptr);
  const auto* detail = std::get_if<rpc::error::NotReady>(&rpc->error);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->detail, "VM connection is not ready: agent cert fingerprint not yet registered with host");
  EXPECT_TRUE(is_retryable_sdk_error(not_ready));

  EXPECT_EQ(internal_detail(direct_connect_error_to_sdk(
                direct_connect_error::InvalidEndpoint{"not a url", url::ParseError::relative_url_without_base})),
            "server returned invalid VM connection endpoint not a url: relative URL without a base");
  EXPECT_EQ(internal_detail(direct_connect_error_to_sdk(direct_connect_error::TlsConfig{"no TLS 1.3"})),
            "failed to build VM connection TLS config: no TLS 1.3");
  // Mint already holds an SdkError, so the inner kind has to survive conversion instead of turning
  // into an InternalError like the two cases above.
  const SdkError minted = direct_connect_error_to_sdk(direct_connect_error::Mint{
      SdkError(sdk_error::Rpc{rpc::error::Error(rpc::error::Unauthorized{"who"})})});
  EXPECT_TRUE(is_unauthorized(minted));  // the platform's refusal stays a refusal
}

// Audiences without fields print as the bare name, the others with their field in braces. The
// simulator test expects this same form in the prepare span's "audience" field, so a format change
// affects both.
TEST(DirectConnectError, AudienceDebugForm) {
  EXPECT_EQ(audience_debug(rpc::connect_audience::Shell{}), "Shell");
  EXPECT_EQ(audience_debug(rpc::connect_audience::PortForward{22}), "PortForward { port: 22 }");
  EXPECT_EQ(audience_debug(rpc::connect_audience::UdpPortForward{53}), "UdpPortForward { port: 53 }");
  EXPECT_EQ(audience_debug(rpc::connect_audience::Serial{true}), "Serial { force: true }");
  EXPECT_EQ(audience_debug(rpc::connect_audience::Switch{}), "Switch");
}

}  // namespace
}  // namespace ze::core
