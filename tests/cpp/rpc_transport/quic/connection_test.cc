#include "rpc_transport/quic/connection.h"

#include <gtest/gtest.h>

namespace ze::quic {
namespace {

TEST(RoutedCid, CarriesTheRoutingIdAndFreshRandomness) {
  std::array<std::uint8_t, kRoutedCidLength> a, b;
  make_routed_cid(0x0a0b0c0d, a);
  make_routed_cid(0x0a0b0c0d, b);
  EXPECT_EQ(a[0], 0x01);
  EXPECT_EQ((std::array<std::uint8_t, 4>{a[1], a[2], a[3], a[4]}),
            (std::array<std::uint8_t, 4>{0x0a, 0x0b, 0x0c, 0x0d}));
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 5, b.begin()));
  EXPECT_FALSE(std::equal(a.begin() + 5, a.end(), b.begin() + 5));
}

}  // namespace
}  // namespace ze::quic
