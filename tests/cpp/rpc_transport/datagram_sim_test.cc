// A session's datagram dispatch against the simulator's echo endpoint, which
// sends every datagram straight back: what reaches a flow, what is dropped,
// and the send path's size check.
#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_transport/datagram.h"
#include "rpc_transport/rpc_sim.h"

namespace ze::rpc_transport {
namespace {

using codec::fixtures::hex;
using codec::fixtures::to_hex;
using test::field_of;
using test::run_coro;
using test::run_until;
using test::sim;

// Each test gets its own connected session and flow registry, so flow ids and captured events from
// one test do not reach the next. The session and the dispatch loop run on the fixture's io
// context, which is why tests wait through run_until instead of blocking.
class DatagramDispatch : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    auto tls = quic::TlsConfig::native_roots_and_ca_file({}, sim().ca_file);
    auto connected =
        run_coro(io, quic::connect(io, quic::ClientConfig{*tls}, quic::Target{sim().host, sim().port, "/echo"}));
    ASSERT_TRUE(connected) << connected.error().message;
    session = *connected;
    // Dispatch needs a connected session, so it starts last. The name passed here comes back as
    // the "service" field of the events checked below.
    lanes = spawn_datagram_dispatch(io.get_executor(), session, "rpc-client");
  }
  void TearDown() override {
    session.close();
    lanes.reset();
    session = quic::Session();
    SimTest::TearDown();
  }

  quic::Session session;
  std::shared_ptr<DatagramLanes> lanes;
};

TEST_F(DatagramDispatch, EachDatagramReachesItsFlowOrIsDropped) {
  auto lane = register_datagram_lane(lanes, 1);
  ASSERT_TRUE(lane);
  // Four bytes hold a flow id but no lane byte, one short of the five-byte header. It goes out
  // through the session directly, because build_datagram would add the lane.
  ASSERT_TRUE(session.send_datagram(hex("01000000")));
  auto unknown = build_datagram(99, 0, hex("aa"), std::nullopt);
  ASSERT_TRUE(session.send_datagram(*unknown));
  ASSERT_TRUE(send_datagram(lane->sender(), 7, hex("6869")));

  std::optional<LaneDatagram> received;
  auto dropped = [&] {
    return !events_named("dropping malformed RPC datagram").empty() &&
           !events_named("dropping RPC datagram for unknown flow").empty();
  };
  // QUIC datagrams may arrive in any order, so the wait covers the delivery and both drops
  // together. Once a datagram is received it is kept, so later polls cannot overwrite it with an
  // empty result.
  ASSERT_TRUE(run_until(io, [&] {
    if (!received) received = lane->receiver().try_recv();
    return received && dropped();
  }));
  EXPECT_EQ(received->lane, 7);
  EXPECT_EQ(to_hex(received->payload), "68 69");

  auto malformed = events_named("dropping malformed RPC datagram");
  ASSERT_EQ(malformed.size(), 1u);
  EXPECT_EQ(malformed[0].level, tracing::Level::debug);
  EXPECT_EQ(field_of(malformed[0].fields, "service"), "rpc-client");
  EXPECT_EQ(field_of(malformed[0].fields, "error"), "datagram frame too short: 4 bytes");
  auto stray = events_named("dropping RPC datagram for unknown flow");
  ASSERT_EQ(stray.size(), 1u);
  EXPECT_EQ(field_of(stray[0].fields, "flow_id"), "99");
}

TEST_F(DatagramDispatch, TheSessionMaximumBoundsWhatIsSent) {
  auto lane = register_datagram_lane(lanes, 2);
  ASSERT_TRUE(lane);
  const auto max = session.max_datagram_payload();
  ASSERT_TRUE(max);
  // Both sizes below subtract from an unsigned maximum and would wrap if it were smaller than the
  // header.
  ASSERT_GT(*max, 5u);
  EXPECT_TRUE(send_datagram(lane->sender(), 0, std::vector<std::uint8_t>(*max - 5, 0x11)));
  // The payload of max - 4 plus the 5 header bytes makes max + 1, and the error reports that whole
  // size, not the payload's.
  auto over = send_datagram(lane->sender(), 0, std::vector<std::uint8_t>(*max - 4, 0x11));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, DatagramError::Kind::frame_too_large);
  EXPECT_EQ(over.error().size, *max + 1);
  EXPECT_EQ(over.error().max, *max);
}

TEST_F(DatagramDispatch, TheReceiveLoopEndsWithTheSession) {
  // TearDown closes the session a second time, so close must accept being called twice.
  session.close();
  ASSERT_TRUE(run_until(io, [&] { return !events_named("WebTransport datagram receive loop stopped").empty(); }));
  auto stopped = events_named("WebTransport datagram receive loop stopped");
  EXPECT_EQ(field_of(stopped[0].fields, "service"), "rpc-client");
}

}  // namespace
}  // namespace ze::rpc_transport
