/*
 * Checks that a slot hands its datagram receiver to the first take only; the second take comes
 * back empty.
 */
#include "sdk_core/guest/datagram_receiver_slot.h"

#include <gtest/gtest.h>

namespace ze::core::guest {
namespace {

TEST(UdpForward, TheDatagramReceiverIsTakenOnce) {
  auto [tx, rx] = runtime::make_channel<rpc::session::udp::Packet>();
  DatagramReceiverSlot slot(std::move(rx));
  EXPECT_TRUE(slot.take().has_value());
  EXPECT_FALSE(slot.take().has_value());
}

}  // namespace
}  // namespace ze::core::guest
