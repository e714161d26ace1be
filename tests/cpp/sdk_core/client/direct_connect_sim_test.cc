// Direct connections to the simulator's agent endpoint: minted, pinned by
// the published fingerprint, routed, and refused under any other pin; the
// preparation's span and events.
#include "sdk_core/client/direct_connect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_transport/streaming/byte_lane.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "sim_fixture.h"
#include "tracing/tracing.h"

namespace ze::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A recorded field's value, or nothing when it was not recorded.
std::optional<std::string> field_of(const std::vector<tracing::Field>& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

quic::Sha256 agent_pin() {
  quic::Sha256 out{};
  const std::string& hex = sim().agent_fingerprint;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

class DirectConnect : public SimTest {
 protected:
  std::unique_ptr<core::ClientInner> client() {
    config::ClientSettings settings{
        *url::parse("https://" + sim().host + ":" + std::to_string(sim().port) + "/"), "test-token",
        sim().ca_file};
    return std::make_unique<core::ClientInner>(std::move(settings), core::TransportEnvironment{});
  }

  // One "ping" through a TCP forward to port 22 of `vm_id` over `transport`.
  std::string ping(const std::shared_ptr<const rpc_transport::TransportHandle>& transport,
                   const uuid::Uuid& vm_id = uuid::Uuid{}) {
    rpc::session::port_forward::Request request;
    request.vm_id = vm_id.bytes();
    request.port = 22;
    auto ends = core::open_streaming_call<rpc::catalogue::PortForward>(transport, request);
    auto reply = run(core::await_reply(ends.reply), 30s);
    if (!reply) return "call failed: " + reply.error().chain();
    if (!*reply) return "refused by the agent";
    auto lane = rpc_transport::spawn_byte_lanes(io_.get_executor(), std::move(ends.lanes[0]), std::move(ends.bytes),
                                                std::move(ends.ingress_abandon));
    return run([](rpc_transport::ByteLane& lane) -> asio::awaitable<std::string> {
      const Bytes ping = bytes_of("ping");
      const auto written = co_await lane.writer.write(ping);
      if (!written) co_return "write failed";
      lane.writer.shutdown();
      std::string echoed;
      std::vector<std::uint8_t> buffer(64);
      for (;;) {
        auto n = co_await lane.reader.read_some(buffer);
        if (!n) co_return "read failed: " + n.error().message;
        if (*n == 0) co_return echoed;
        echoed.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
      }
    }(lane));
  }
};

TEST_F(DirectConnect, APreparedTransportReachesTheAgentWithTheCapabilityAlone) {
  auto inner = client();
  const auto vm_id = uuid::new_v4();
  auto direct = run(core::prepare(*inner, vm_id, rpc::connect_audience::PortForward{22}, nullptr));
  ASSERT_TRUE(direct.has_value()) << core::direct_connect_error_to_sdk(std::move(direct).error()).chain();
  EXPECT_GT(direct->expires_at_ms, 0);
  EXPECT_EQ(ping(direct->transport, vm_id), "ping");

  // The agent saw the capability as the bearer and nothing of the client's
  // own credentials or version.
  const auto calls = notes("port_forward");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(note(calls[0], "authorization"), "\"Bearer sim-capability-" + vm_id.hyphenated() + "-PortForward-22\"");
  EXPECT_EQ(note(calls[0], "client_version"), "null");
}

TEST_F(DirectConnect, AnyOtherPinIsRefusedAtTheHandshake) {
  const auto reply = mint(rpc::connect_audience::PortForward{22});
  auto pin = agent_pin();
  pin[31] ^= 0x01;
  auto direct = core::build_pinned_transport(io_, reply, *url::parse(reply.endpoint), pin);
  ASSERT_TRUE(direct.has_value());
  const std::string outcome = ping(direct->transport);
  EXPECT_NE(outcome.find("call failed"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find(quic::kFingerprintMismatch), std::string::npos) << outcome;
  EXPECT_TRUE(notes("port_forward").empty());  // nothing reached the agent

  // The published pin works on the same endpoint.
  auto good = core::build_pinned_transport(io_, reply, *url::parse(reply.endpoint), agent_pin());
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(ping(good->transport), "ping");
}

// The preparation runs in its DEBUG span, which names the machine and the
// audience, and marks its two points of success with a DEBUG event each:
// the capability minted (where to, which route, whether a fingerprint came
// with it) and the pinned transport built. A reply without a fingerprint
// still marks the mint, with has_fingerprint false, and goes no further.
TEST_F(DirectConnect, PrepareRunsInItsSpanAndMarksItsPointsOfSuccess) {
  struct Case {
    const char* name;
    bool fingerprint;
  };
  for (const Case& c : {Case{"a fingerprint", true}, Case{"no fingerprint", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(sim_control(R"({"cmd": "reset"})").find("\"ok\": true"), std::string::npos);
    if (!c.fingerprint) {
      sim_control(
          R"({"cmd": "script", "op": "vm.connect_token", "attempt": null, "script": {"steps": [{"reply": )"
          R"({"endpoint": "https://127.0.0.1:9/rpc", "jwt": "capability", "cert_fingerprint_sha256": null, )"
          R"("expires_at_ms": 1, "bid": 7}}]}})");
    }
    auto sink = std::make_shared<tracing::CapturingSink>(tracing::Level::debug);
    tracing::ScopedSink scoped(sink);
    auto inner = client();
    const auto vm_id = uuid::new_v4();
    auto direct = run(core::prepare(*inner, vm_id, rpc::connect_audience::UdpPortForward{53}, nullptr));
    ASSERT_EQ(direct.has_value(), c.fingerprint);

    std::vector<tracing::SpanRecord> prepares;
    for (auto& span : sink->spans()) {
      if (span.name == "prepare") prepares.push_back(span);
    }
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_EQ(prepares[0].target, "ze_sdk_core::direct_connect");
    EXPECT_EQ(prepares[0].level, tracing::Level::debug);
    EXPECT_EQ(field_of(prepares[0].fields, "vm_id"), vm_id.hyphenated());
    EXPECT_EQ(field_of(prepares[0].fields, "audience"), "UdpPortForward { port: 53 }");

    const auto minted = sink->events_with("event", "direct_connect_token_minted");
    ASSERT_EQ(minted.size(), 1u);
    EXPECT_EQ(minted[0].level, tracing::Level::debug);
    EXPECT_EQ(minted[0].target, "ze_sdk_core::direct_connect");
    EXPECT_EQ(minted[0].message, "minted a direct-connect capability");
    EXPECT_EQ(minted[0].span, "prepare");
    const std::string endpoint =
        c.fingerprint ? "https://" + sim().host + ":" + std::to_string(sim().agent_port) + "/rpc" : "https://127.0.0.1:9/rpc";
    EXPECT_EQ(field_of(minted[0].fields, "endpoint"), endpoint);
    EXPECT_EQ(field_of(minted[0].fields, "bid"), "7");
    EXPECT_EQ(field_of(minted[0].fields, "has_fingerprint"), c.fingerprint ? "true" : "false");

    const auto built = sink->events_with("event", "direct_connect_transport_ready");
    ASSERT_EQ(built.size(), c.fingerprint ? 1u : 0u);
    if (c.fingerprint) {
      EXPECT_EQ(built[0].level, tracing::Level::debug);
      EXPECT_EQ(built[0].target, "ze_sdk_core::direct_connect");
      EXPECT_EQ(built[0].message, "pinned direct-connect transport built");
      EXPECT_EQ(built[0].span, "prepare");
      EXPECT_EQ(built[0].fields.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace ze::test
