/*
 * Pins down, with fixed inputs and no live connection, the byte layout of a routed connection id
 * and two timer decisions. One decision weighs an expiry against the timer already armed and the
 * current time; the other works out which time counts while an acknowledgement is held back. Both
 * timer tests walk a table of cases and print the case's text when a row fails.
 */
#include "rpc_transport/quic/connection.h"

#include <gtest/gtest.h>

#include "rpc_transport/quic/timer_policy.h"

namespace ze::quic {
namespace {

// The id is written high byte first: 0x0a0b0c0d must land as 0a 0b 0c 0d in bytes 1 to 4, after
// the 0x01 byte.
TEST(RoutedCid, CarriesTheRoutingIdAndFreshRandomness) {
  std::array<std::uint8_t, kRoutedCidLength> a, b;
  make_routed_cid(0x0a0b0c0d, a);
  make_routed_cid(0x0a0b0c0d, b);
  EXPECT_EQ(a[0], 0x01);
  EXPECT_EQ((std::array<std::uint8_t, 4>{a[1], a[2], a[3], a[4]}),
            (std::array<std::uint8_t, 4>{0x0a, 0x0b, 0x0c, 0x0d}));
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 5, b.begin()));
  // Compares the whole tail, since single random bytes may well match between two ids.
  EXPECT_FALSE(std::equal(a.begin() + 5, a.end(), b.begin() + 5));
}

TEST(TimerPolicy, HandlesDueExpiriesAndRearmsOnlyForMuchEarlierOnes) {
  constexpr std::uint64_t kNow = 1'000'000'000;
  constexpr std::uint64_t kMs = 1'000'000;
  struct Case {
    const char* what;
    std::uint64_t expiry, armed;
    TimerAction want;
  };
  // Rearming needs an expiry more than kTimerSlackNs before the armed one: exactly the slack
  // earlier keeps the timer, one nanosecond more rearms it. A due expiry is handled whatever is
  // armed.
  const Case cases[] = {
      {"nothing to expire", kNoExpiry, kNoExpiry, TimerAction::keep},
      {"nothing to expire, one armed", kNoExpiry, kNow + kMs, TimerAction::keep},
      {"due now", kNow, kNoExpiry, TimerAction::handle},
      {"overdue, one armed later", kNow - kMs, kNow + 5 * kMs, TimerAction::handle},
      {"future, none armed", kNow + kMs, kNoExpiry, TimerAction::rearm},
      {"later than the armed one", kNow + 9 * kMs, kNow + 5 * kMs, TimerAction::keep},
      {"same as the armed one", kNow + 5 * kMs, kNow + 5 * kMs, TimerAction::keep},
      {"earlier within the slack", kNow + 5 * kMs - kTimerSlackNs, kNow + 5 * kMs,
       TimerAction::keep},
      {"earlier beyond the slack", kNow + 5 * kMs - kTimerSlackNs - 1, kNow + 5 * kMs,
       TimerAction::rearm},
      {"armed one already due", kNow + kMs, kNow - kMs, TimerAction::keep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timer_action(c.expiry, c.armed, kNow), c.want) << c.what;
  }
}

TEST(TimerPolicy, HeldAcknowledgementPostponesOnlyTheAcknowledgement) {
  constexpr std::uint64_t kHold = 5'000'000;
  struct Case {
    const char* what;
    std::uint64_t expiry, hold_until, loss_timer, want;
  };
  // A hold_until of 0 means nothing is held. An expiry before the hold's end moves to the hold's
  // end or the loss timer, whichever is earlier: with a loss timer at 3'000 and a hold to
  // 5'000'000, 1'000 becomes 3'000. Other expiries pass unchanged.
  const Case cases[] = {
      {"nothing held", 1'000, 0, kNoExpiry, 1'000},
      {"nothing held, loss timer later", 1'000, 0, 3'000, 1'000},
      {"delayed-ACK timer inside the hold", 1'000, kHold, kNoExpiry, kHold},
      {"expiry due now inside the hold", 0, kHold, kNoExpiry, kHold},
      {"expiry at the hold's end", kHold, kHold, kNoExpiry, kHold},
      {"loss timer after the hold", kHold + 1, kHold, kHold + 1, kHold + 1},
      {"loss timer inside the hold keeps its time", 1'000, kHold, 1'000, 1'000},
      {"loss timer after the ACK timer, inside the hold", 1'000, kHold, 3'000, 3'000},
      {"loss timer at the hold's end", 1'000, kHold, kHold, kHold},
      {"loss timer beyond the hold", 1'000, kHold, kHold + 7, kHold},
      {"nothing to expire", kNoExpiry, kHold, kNoExpiry, kNoExpiry},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held_expiry(c.expiry, c.hold_until, c.loss_timer), c.want) << c.what;
  }
}

}  // namespace
}  // namespace ze::quic
