#include "rpc_transport/quic/send_buffer.h"

#include <gtest/gtest.h>

namespace ze::quic {
namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(SendBuffer, HandsOutUnsentBytesInOrderAndKeepsThemUntilAcknowledged) {
  SendBuffer buf;
  buf.append(bytes(10, 1));
  buf.append({});  // dropped
  buf.append(bytes(5, 2));
  std::array<SendBuffer::Piece, 4> pieces;
  ASSERT_EQ(buf.unsent(pieces), 2u);
  const std::uint8_t* first = pieces[0].data;
  EXPECT_EQ(pieces[0].size, 10u);
  EXPECT_EQ(pieces[1].size, 5u);

  buf.mark_sent(12);  // into the second chunk
  ASSERT_EQ(buf.unsent(pieces), 1u);
  EXPECT_EQ(pieces[0].size, 3u);
  EXPECT_EQ(pieces[0].data[0], 2);
  EXPECT_EQ(buf.unsent_size(), 3u);
  EXPECT_EQ(buf.unacked_size(), 15u);

  // A partial ack keeps the chunk: ngtcp2 may still resend its tail.
  buf.acknowledge(0, 6);
  EXPECT_EQ(buf.unacked_size(), 9u);
  EXPECT_EQ(first[9], 1);
  buf.acknowledge(6, 6);
  EXPECT_EQ(buf.unacked_size(), 3u);

  // Appends never move what was handed out.
  std::array<SendBuffer::Piece, 1> one;
  buf.unsent(one);
  const std::uint8_t* tail = one[0].data;
  for (int i = 0; i < 100; ++i) buf.append(bytes(1000, 3));
  buf.unsent(one);
  EXPECT_EQ(one[0].data, tail);
  EXPECT_EQ(buf.end_offset(), 15u + 100000u);
}

TEST(SendBuffer, FillsAtMostTheGivenPieces) {
  SendBuffer buf;
  for (int i = 0; i < 20; ++i) buf.append(bytes(10, static_cast<std::uint8_t>(i)));
  std::array<SendBuffer::Piece, 16> pieces;
  EXPECT_EQ(buf.unsent(pieces), 16u);
  buf.mark_sent(200);
  EXPECT_EQ(buf.unsent(pieces), 0u);
  buf.acknowledge(0, 200);
  EXPECT_EQ(buf.unacked_size(), 0u);
  buf.append(bytes(4, 9));
  ASSERT_EQ(buf.unsent(pieces), 1u);
  EXPECT_EQ(pieces[0].data[0], 9);
}

// Acknowledged chunks leave the front of the list while later ones are in
// flight: the bytes handed out stay where they were and in order.
TEST(SendBuffer, KeepsBytesInFlightInPlaceAsAcknowledgedChunksLeave) {
  SendBuffer buf;
  for (std::uint8_t i = 0; i < 3; ++i) buf.append(bytes(4, i));
  std::array<SendBuffer::Piece, 8> pieces;
  ASSERT_EQ(buf.unsent(pieces), 3u);
  const std::uint8_t* third = pieces[2].data;
  buf.mark_sent(12);
  buf.acknowledge(0, 8);  // the first two chunks are done
  for (std::uint8_t i = 3; i < 6; ++i) buf.append(bytes(4, i));  // the list drops them here
  ASSERT_EQ(buf.unsent(pieces), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i].size, 4u);
    EXPECT_EQ(pieces[i].data[0], i + 3);
  }
  EXPECT_EQ(third[3], 2);  // not yet acknowledged: still readable where it was
  EXPECT_EQ(buf.unacked_size(), 16u);
  buf.mark_sent(6);
  ASSERT_EQ(buf.unsent(pieces), 2u);
  EXPECT_EQ(pieces[0].size, 2u);
  EXPECT_EQ(pieces[0].data[0], 4);
  buf.acknowledge(8, 10);
  EXPECT_EQ(buf.unacked_size(), 6u);
  buf.mark_sent(6);
  buf.acknowledge(18, 6);
  EXPECT_EQ(buf.unacked_size(), 0u);
  EXPECT_EQ(buf.unsent(pieces), 0u);
  buf.append(bytes(2, 7));
  ASSERT_EQ(buf.unsent(pieces), 1u);
  EXPECT_EQ(pieces[0].data[0], 7);
  EXPECT_EQ(buf.end_offset(), 26u);
}

// A buffer cleared for another stream starts at offset 0 with nothing of
// the last stream's left, whatever that stream left unsent or unacknowledged.
TEST(SendBuffer, StartsAfreshOnceCleared) {
  SendBuffer buf;
  for (int i = 0; i < 5; ++i) buf.append(bytes(10, 1));
  buf.mark_sent(25);
  buf.acknowledge(0, 15);
  buf.clear();
  EXPECT_EQ(buf.end_offset(), 0u);
  EXPECT_EQ(buf.unsent_size(), 0u);
  EXPECT_EQ(buf.unacked_size(), 0u);
  std::array<SendBuffer::Piece, 4> pieces;
  EXPECT_EQ(buf.unsent(pieces), 0u);
  buf.append(bytes(3, 2));
  buf.append(bytes(3, 3));
  ASSERT_EQ(buf.unsent(pieces), 2u);
  EXPECT_EQ(pieces[0].data[0], 2);
  buf.mark_sent(6);
  buf.acknowledge(0, 3);
  EXPECT_EQ(buf.unacked_size(), 3u);
  buf.acknowledge(3, 3);
  EXPECT_EQ(buf.unacked_size(), 0u);
  EXPECT_EQ(buf.end_offset(), 6u);
}

}  // namespace
}  // namespace ze::quic
