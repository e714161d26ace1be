// The datagram format and the per-session flow registry, without a session
// (the receive loop runs against the simulator in datagram_sim_test.cc).
#include "rpc_transport/datagram.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {
namespace {

using codec::fixtures::hex;
using codec::fixtures::to_hex;

// A default-constructed session is enough here, because the tests hand datagrams to dispatch
// themselves and send nothing.
std::shared_ptr<DatagramLanes> registry() { return std::make_shared<DatagramLanes>("rpc-client", quic::Session()); }

// Skips the parser, so the registry tests depend only on dispatch.
ParsedDatagram datagram(std::uint32_t flow, std::uint8_t lane, std::vector<std::uint8_t> payload) {
  return ParsedDatagram{flow, lane, std::move(payload)};
}

TEST(DatagramFormat, FlowIdLittleEndianThenLaneThenPayload) {
  auto parsed = parse_datagram(hex("01000000 07 aa"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->flow_id, 1u);
  EXPECT_EQ(parsed->lane, 7);
  EXPECT_EQ(to_hex(parsed->payload), "aa");

  // Five bytes are the whole header, so this is the shortest valid datagram and its payload is
  // empty. Four different id bytes show the order: 04 comes first and is the lowest, giving
  // 0x01020304.
  auto smallest = parse_datagram(hex("04030201 00"));
  ASSERT_TRUE(smallest);
  EXPECT_EQ(smallest->flow_id, 0x01020304u);
  EXPECT_TRUE(smallest->payload.empty());

  // Zero bytes and four bytes are both short of the header; the second has a full flow id and
  // lacks only the lane.
  for (const char* bytes : {"", "01000000"}) {
    auto short_one = parse_datagram(hex(bytes));
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error().to_string(),
              "datagram frame too short: " + std::to_string(hex(bytes).size()) + " bytes");
  }

  // With nullopt there is no maximum to check, and the result is the same bytes that were parsed
  // at the top.
  auto built = build_datagram(1, 7, hex("aa"), std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ(to_hex(*built), to_hex(hex("01000000 07 aa")));
}

TEST(DatagramFormat, TheSessionMaximumBoundsTheWholeDatagram) {
  constexpr std::uint64_t kMax = 100;
  EXPECT_TRUE(build_datagram(9, 0, std::vector<std::uint8_t>(kMax - 5), kMax));
  // The limit counts the 5 header bytes: 95 + 5 = 100 fits above, while 96 + 5 = 101 is refused
  // here.
  auto over = build_datagram(9, 0, std::vector<std::uint8_t>(kMax - 4), kMax);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, DatagramError::Kind::frame_too_large);
  EXPECT_EQ(over.error().to_string(), "datagram frame too large: 101 bytes (max 100 bytes)");
}

TEST(DatagramLanes, RegisterDispatchAndUnregister) {
  auto lanes = registry();
  {
    // The inner scope sets the lane's lifetime, since its destruction is what removes flow 1 from
    // the registry.
    auto lane = register_datagram_lane(lanes, 1);
    ASSERT_TRUE(lane);
    EXPECT_TRUE(lanes->registered(1));

    EXPECT_TRUE(lanes->dispatch(datagram(1, 0, hex("0102"))));
    // An empty payload is still a datagram: it is queued and keeps its lane number, which the
    // second receive checks.
    EXPECT_TRUE(lanes->dispatch(datagram(1, 3, {})));
    auto first = lane->receiver().try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lane, 0);
    EXPECT_EQ(to_hex(first->payload), "01 02");
    auto second = lane->receiver().try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lane, 3);

    // A second registration of the same id fails and leaves the first
    // working.
    auto duplicate = register_datagram_lane(lanes, 1);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, DatagramError::Kind::flow_already_registered);
    EXPECT_EQ(duplicate.error().to_string(), "datagram flow 1 is already registered");
    EXPECT_TRUE(lanes->dispatch(datagram(1, 0, hex("03"))));
    EXPECT_TRUE(lane->receiver().try_recv());
  }
  // Dropping the lane unregisters it; the id can be registered again.
  EXPECT_FALSE(lanes->registered(1));
  EXPECT_FALSE(lanes->dispatch(datagram(1, 0, hex("04"))));
  auto again = register_datagram_lane(lanes, 1);
  ASSERT_TRUE(again);

  // A moved-from lane unregisters nothing; its new owner does.
  {
    DatagramLane moved = std::move(*again);
    // Flow 1 now belongs to "moved", so giving "again" a lane for flow 2 must not remove flow 1.
    // When the block ends "moved" goes and takes flow 1 with it, while flow 2 stays because
    // "again" is still alive.
    again = register_datagram_lane(lanes, 2);
    EXPECT_TRUE(lanes->registered(1));
  }
  EXPECT_FALSE(lanes->registered(1));
  EXPECT_TRUE(lanes->registered(2));
}

TEST(DatagramLanes, UnknownFlowsAndFullQueuesDropWithADebugEvent) {
  auto sink = std::make_shared<tracing::CapturingSink>();
  tracing::ScopedSink scoped(sink);
  auto lanes = registry();
  auto lane = register_datagram_lane(lanes, 5);
  ASSERT_TRUE(lane);

  EXPECT_FALSE(lanes->dispatch(datagram(6, 0, hex("01"))));
  // Filtering by flow id keeps the two kinds of drop apart: flow 6 is the unknown one, flow 5 the
  // full one.
  auto unknown = sink->events_with("flow_id", "6");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].message, "dropping RPC datagram for unknown flow");
  EXPECT_EQ(unknown[0].level, tracing::Level::debug);
  EXPECT_EQ(unknown[0].target, "rpc_transport::datagram");

  // Nobody reads flow 5: 32 wait, the 33rd is dropped, and the first 32
  // come out in order afterwards.
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE(lanes->dispatch(datagram(5, 0, {static_cast<std::uint8_t>(i)}))) << i;
  }
  // The value 0xff is outside the 0 to 31 already queued, so it would show up in the reads below
  // if it had pushed out an older datagram.
  EXPECT_FALSE(lanes->dispatch(datagram(5, 0, {0xff})));
  auto full = sink->events_with("flow_id", "5");
  // One event for flow 5 means the 32 accepted datagrams logged nothing under that id.
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].message, "dropping RPC datagram because flow queue is full");
  for (int i = 0; i < 32; ++i) {
    auto item = lane->receiver().try_recv();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->payload, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
  }
  EXPECT_FALSE(lane->receiver().try_recv());
}

TEST(DatagramLanes, ALaneMayOutliveItsRegistry) {
  auto lanes = registry();
  auto lane = register_datagram_lane(lanes, 1);
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane->sender().flow_id, 1u);
  // The sender carries a strong pointer to the registry, taken afresh on each call. It is used
  // only as a temporary here; keeping it in a variable would hold the registry alive past the
  // reset below.
  EXPECT_EQ(lane->sender().registry, lanes);
  lanes.reset();
  // The lane holds the registry weakly: it is gone, and dropping the lane
  // afterwards finds nothing to unregister.
  EXPECT_EQ(lane->sender().registry, nullptr);
  DatagramLane dropped = std::move(*lane);
}

}  // namespace
}  // namespace ze::rpc_transport
