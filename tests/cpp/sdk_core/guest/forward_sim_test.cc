// TCP and UDP dials into a machine against the simulator: the event that
// names the direct connection is emitted once the dial has succeeded, and
// never for a dial that failed at any of its three steps; a UDP forward
// whose session is gone refuses its sends.
#include "sdk_core/guest/forward.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::guest {
namespace {

using test::control;

constexpr const char* kTcpEvent = "port-forward via direct-connect";
constexpr const char* kUdpEvent = "UDP port-forward via direct-connect";

class ForwardSim : public test::WebMachineSimTest {
 protected:
  // Dials `port` over TCP or UDP; true when the dial succeeded. What it
  // opened is closed before this returns.
  bool dial(bool udp, std::uint16_t port) {
    if (udp) {
      auto forward = test::result_of<std::shared_ptr<UdpForward>>(
          [&](auto done) { connect_udp_port(client(), *web, port, std::move(done)); });
      if (!forward) return false;
      EXPECT_TRUE(test::result_of<std::monostate>([&](auto done) { udp_forward_close(*forward, std::move(done)); }));
      return true;
    }
    auto session = test::result_of<std::shared_ptr<ByteSession>>(
        [&](auto done) { connect_port(client(), *web, port, std::move(done)); });
    if (!session) return false;
    EXPECT_TRUE(test::result_of<std::monostate>([&](auto done) { byte_session_close(*session, std::move(done)); }));
    return true;
  }

};

TEST_F(ForwardSim, TheDirectConnectEventFollowsOnlyASuccessfulDial) {
  constexpr std::uint16_t kEchoPort = 7;
  constexpr std::uint16_t kRefusedPort = 1;  // TCP: nothing listens there
  constexpr std::uint16_t kNoFlowPort = 2;   // UDP: accepted without a datagram flow
  const std::string refused = R"({"kind": "error", "error": {"Conflict": {"message": "no"}}})";
  struct Case {
    const char* name;
    bool udp;
    std::uint16_t port;
    const char* faulted_op;  // nullptr: none
    bool succeeds;
  } cases[] = {
      {"TCP dial", false, kEchoPort, nullptr, true},
      {"TCP plan refused", false, kEchoPort, "vm.port_forward", false},
      {"TCP direct connection refused", false, kEchoPort, "vm.connect_token", false},
      {"TCP port refused by the agent", false, kRefusedPort, nullptr, false},
      {"UDP dial", true, kEchoPort, nullptr, true},
      {"UDP plan refused", true, kEchoPort, "vm.udp_port_forward", false},
      {"UDP direct connection refused", true, kEchoPort, "vm.connect_token", false},
      {"UDP stream without a datagram flow", true, kNoFlowPort, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    if (c.faulted_op) control().fault(c.faulted_op, refused);
    sink = std::make_shared<tracing::CapturingSink>();
    tracing::set_sink(sink);
    ASSERT_EQ(dial(c.udp, c.port), c.succeeds);
    const auto tcp = events_named(kTcpEvent);
    const auto udp = events_named(kUdpEvent);
    if (!c.succeeds) {
      EXPECT_TRUE(tcp.empty());
      EXPECT_TRUE(udp.empty());
      continue;
    }
    EXPECT_EQ(tcp.size(), c.udp ? 0u : 1u);
    EXPECT_EQ(udp.size(), c.udp ? 1u : 0u);
    const auto& event = c.udp ? udp.front() : tcp.front();
    EXPECT_EQ(event.level, tracing::Level::debug);
    EXPECT_EQ(event.target, "ze_sdk_core::port_forward");
    EXPECT_EQ(test::field_of(event.fields, "vm_id"), web->hyphenated());
    EXPECT_EQ(test::field_of(event.fields, "remote_port"), std::to_string(c.port));
  }
}

// The agent takes the forward, then ends its whole session: the forward's
// datagram sender ends with it, and a send then fails naming its closed
// input lane (a first send may still be taken on its way out).
TEST_F(ForwardSim, ASendAfterTheForwardLostItsSessionNamesItsClosedInputLane) {
  using namespace std::chrono_literals;
  control().reset();
  control().command(R"({"cmd": "script", "op": "udp_port_forward", "attempt": null, )"
                    R"("script": {"steps": [{"reply": null}, {"close": null}]}})");
  auto forward = test::result_of<std::shared_ptr<UdpForward>>(
      [&](auto done) { connect_udp_port(client(), *web, 7, std::move(done)); });
  ASSERT_TRUE(forward) << forward.error().chain();
  Result<SessionWrite, SdkError> sent = SessionWrite::done;
  for (int i = 0; i < 100 && sent; ++i) {
    Bytes payload{'x'};
    sent = test::result_of<SessionWrite>(
        [&](auto done) { udp_forward_send(*forward, std::move(payload), std::move(done)); });
    ASSERT_TRUE(!sent || *sent == SessionWrite::done);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(sent) << "every send was taken after the session ended";
  const auto* refused = sent.error().as<sdk_error::Rpc>();
  ASSERT_NE(refused, nullptr) << sent.error().chain();
  const auto* internal = std::get_if<rpc::error::InternalError>(&refused->error);
  ASSERT_NE(internal, nullptr) << sent.error().chain();
  EXPECT_EQ(internal->detail, "UDP port-forward input lane closed");
  EXPECT_TRUE(test::result_of<std::monostate>([&](auto done) { udp_forward_close(*forward, std::move(done)); }));
}

}  // namespace
}  // namespace ze::core::guest
