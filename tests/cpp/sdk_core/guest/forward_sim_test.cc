// TCP and UDP dials into a machine against the simulator: the event that
// names the direct connection is emitted once the dial has succeeded, and
// never for a dial that failed at any of its three steps; a UDP forward
// whose session is gone refuses its sends; a closed TCP session nothing
// reads reads on for the far side's end no longer than its bounds.
#include "sdk_core/guest/forward.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rpc_transport/quic/connection.h"
#include "rpc_transport/streaming/stream_call_task.h"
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

  // When the simulator's stream of the latest "port_forward" saw `event`
  // (see sim/server.py), once it has, waiting up to `limit`; on the
  // simulator's clock, CLOCK_MONOTONIC in seconds, which steady_clock reads
  // too.
  static std::optional<double> forward_stream_event(const std::string& event, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::optional<double> at;
      for (const auto& entry : control().log()) {
        if (entry["op"].string != "port_forward") continue;
        const test::Json& value = entry["stream"][event];
        at = value.is_null() ? std::nullopt : std::optional<double>(value.number);
      }
      if (at || std::chrono::steady_clock::now() >= give_up) return at;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

double monotonic_seconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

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

// A session on the port that talks and never ends its side, written to,
// then closed with its output untaken: nothing reads it any more, so it
// reads on for the far side's end, which never comes, and then stops
// reading (STOP_SENDING). Its end's acknowledgement ends that 2 s after it.
// Where the transport never reports the acknowledgement (an end resent
// merged into its lost last bytes; here, a transport told to ignore every
// report of the end), the read-on ends at its bound (3 s here) from the
// acknowledgement of every byte, and the end is not counted acknowledged:
// the call says so, and so does the stream's close after. Both moments
// come after close() was asked, and within a round trip of its return.
TEST_F(ForwardSim, AClosedSessionNothingReadsStopsReadingOnAtTheBoundWhenItsEndIsNeverReported) {
  using namespace std::chrono_literals;
  constexpr std::uint16_t kTalkPort = 16;
  constexpr const char* kBoundEvent =
      "a session nothing reads stopped reading on before its end's acknowledgement was reported";
  constexpr const char* kCloseEvent = "the peer stopped a stream before acknowledging all of its input";
  rpc_transport::streaming::set_unreported_end_wait_for_testing(3s);
  struct Restore {
    ~Restore() {
      rpc_transport::streaming::set_unreported_end_wait_for_testing(0ns);
      quic::stop_ignoring_end_acks_for_testing();
    }
  } restore;
  struct Case {
    const char* name;
    bool end_unreported;
    double stop_after_min;  // s from the close asked to the STOP_SENDING
    double stop_after_max;  // s from the close's return
  } cases[] = {
      // Well before the bound could end it: the end's acknowledgement did.
      {"the end's acknowledgement reported", false, 2.0, 2.9},
      {"the end's acknowledgement never reported", true, 3.0, 6.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    sink = std::make_shared<tracing::CapturingSink>();
    tracing::set_sink(sink);
    auto session = test::result_of<std::shared_ptr<ByteSession>>(
        [&](auto done) { connect_port(client(), *web, kTalkPort, std::move(done)); });
    ASSERT_TRUE(session) << session.error().chain();
    const auto written = test::result_of<SessionWrite>(
        [&](auto done) { byte_session_write(*session, Bytes(1000, 'x'), std::move(done)); });
    ASSERT_TRUE(written && *written == SessionWrite::done);
    if (c.end_unreported) quic::ignore_next_end_acks_for_testing();
    const auto closing = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::result_of<std::monostate>([&](auto done) { byte_session_close(*session, std::move(done)); }));
    const auto closed = std::chrono::steady_clock::now();
    session->reset();  // the test lets go of the session

    const std::optional<double> stop_at = forward_stream_event("stop_at", 10s);
    ASSERT_TRUE(stop_at) << "the session never stopped reading on";
    EXPECT_GE(*stop_at - monotonic_seconds(closing), c.stop_after_min);
    EXPECT_LE(*stop_at - monotonic_seconds(closed), c.stop_after_max);
    ASSERT_TRUE(forward_stream_event("fin_at", 0ms)) << "the session's end never arrived";

    const auto bound = events_named(kBoundEvent);
    if (!c.end_unreported) {
      EXPECT_TRUE(bound.empty());
      continue;
    }
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound.front().level, tracing::Level::debug);
    EXPECT_EQ(test::field_of(bound.front().fields, "end"), "not known to be acknowledged");
    // The stream closes once the far side answers the STOP_SENDING, the
    // input not delivered.
    ASSERT_TRUE(test::run_until(io, [&] { return !events_named(kCloseEvent).empty(); }));
    const auto close = events_named(kCloseEvent).front();
    EXPECT_EQ(test::field_of(close.fields, "stream"), test::field_of(bound.front().fields, "stream"));
    EXPECT_EQ(test::field_of(close.fields, "end"), "not acknowledged");
  }
}

}  // namespace
}  // namespace ze::core::guest
