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

}  // namespace
}  // namespace ze::quic
