// The billing status conversion and the checkout amount check.
#include "sdk_core/account/usage.h"

#include <gtest/gtest.h>

#include <limits>

namespace ze::core::usage {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// A reply with every exact total set, which the tests below use as it is or with totals removed.
// The totals agree among themselves: 25,000,001 added less 26,500,001 spent is the balance of
// -1,500,000.
rpc::ops::billing::status::Success full_reply() {
  rpc::ops::billing::status::Success r;
  // Cents totals that disagree with the exact ones: the exact ones win.
  r.balance_cents = 1;
  r.total_added_cents = 2;
  r.spent_cents = 3;
  r.balance_microcredits = -1'500'000;
  r.total_added_microcredits = 25'000'001;
  r.spent_microcredits = 26'500'001;
  r.lifecycle.phase = rpc::BillingLifecyclePhase::compute_grace;
  r.lifecycle.compute_grace_ends_at = 99;
  // One cent is 10,000 microcredits, so 1999 becomes 19,990,000. The second amount is the smallest
  // cent count that overflows: 922337203685478 * 10,000 is 9223372036854780000, above the signed
  // 64-bit maximum of 9223372036854775807.
  r.top_ups = {rpc::TopUpPayment{{1}, 1999, rpc::TopUpPaymentStatus::paid, true, 5, 6},
               rpc::TopUpPayment{{2}, 922337203685478, rpc::TopUpPaymentStatus::pending, false, 7, std::nullopt}};
  // The negative amount overflows at the other end and must stop at the minimum, while the
  // threshold of 500 scales to 5,000,000.
  r.auto_recharge = rpc::AutoRechargeStatus{true, 500, -922337203685478, std::nullopt, true, "card declined"};
  r.limits.top_up_preset_amount_cents = {500, 1000, 2500};
  r.limits.min_top_up_amount_cents = 500;
  // One cent less than the overflowing top-up: the largest count whose product still fits, so it
  // must come out exact and not clamped.
  r.limits.max_top_up_amount_cents = 922337203685477;
  r.limits.min_auto_recharge_threshold_cents = 1;
  r.limits.max_auto_recharge_threshold_cents = 2;
  r.limits.min_auto_recharge_amount_cents = 3;
  r.limits.max_auto_recharge_amount_cents = 4;
  return r;
}

TEST(BillingStatus, ExactTotalsWinAndCentsScaleSaturating) {
  auto info = billing_balance_from_wire(full_reply());
  ASSERT_TRUE(info) << info.error().chain();
  EXPECT_EQ(info->totals.balance_microcredits, -1'500'000);
  EXPECT_EQ(info->totals.total_added_microcredits, 25'000'001);
  EXPECT_EQ(info->totals.spent_microcredits, 26'500'001);
  EXPECT_EQ(info->lifecycle.phase, rpc::BillingLifecyclePhase::compute_grace);
  EXPECT_EQ(info->lifecycle.compute_grace_ends_at, 99);
  ASSERT_EQ(info->top_ups.size(), 2u);
  EXPECT_EQ(info->top_ups[0].amount_microcredits, 19'990'000);
  EXPECT_EQ(info->top_ups[0].id.bytes()[0], 1);
  EXPECT_EQ(info->top_ups[1].amount_microcredits, kMax);
  EXPECT_EQ(info->auto_recharge.threshold_microcredits, 5'000'000);
  EXPECT_EQ(info->auto_recharge.amount_microcredits, kMin);
  EXPECT_EQ(info->auto_recharge.last_failure, "card declined");
  EXPECT_EQ(info->limits.presets_microcredits, (std::vector<std::int64_t>{5'000'000, 10'000'000, 25'000'000}));
  EXPECT_EQ(info->limits.minimum_microcredits, 5'000'000);
  EXPECT_EQ(info->limits.maximum_microcredits, 9223372036854770000);
  EXPECT_EQ(info->limits.minimum_auto_recharge_threshold_microcredits, 10'000);
  EXPECT_EQ(info->limits.maximum_auto_recharge_threshold_microcredits, 20'000);
  EXPECT_EQ(info->limits.minimum_auto_recharge_amount_microcredits, 30'000);
  EXPECT_EQ(info->limits.maximum_auto_recharge_amount_microcredits, 40'000);
}

// The conversion doesn't fall back to the cents totals, which full_reply leaves set; a missing
// exact total is an error. When several are missing, the one named is the first in the order
// balance, total added, spent.
TEST(BillingStatus, TheFirstMissingExactFieldIsNamed) {
  using S = rpc::ops::billing::status::Success;
  struct Case {
    // Pointers to members let each row pick which fields to clear on a fresh reply.
    std::vector<std::optional<std::int64_t> S::*> drop;
    const char* named;
  };
  const Case cases[] = {
      {{&S::balance_microcredits, &S::total_added_microcredits, &S::spent_microcredits}, "balance_microcredits"},
      {{&S::total_added_microcredits}, "total_added_microcredits"},
      {{&S::spent_microcredits}, "spent_microcredits"},
      {{&S::total_added_microcredits, &S::spent_microcredits}, "total_added_microcredits"},
  };
  for (const auto& c : cases) {
    S reply = full_reply();
    for (auto member : c.drop) reply.*member = std::nullopt;
    auto info = billing_balance_from_wire(std::move(reply));
    ASSERT_FALSE(info) << c.named;
    EXPECT_EQ(info.error().error_code(), ErrorCode::not_ready);
    EXPECT_EQ(info.error().chain(),
              std::string("not ready: billing status from this server predates exact ledger field '") + c.named + "'");
  }
}

TEST(Checkout, OnlyWholeCentsPass) {
  struct Case {
    std::int64_t microcredits;
    std::optional<std::int64_t> cents;
  };
  // Zero and negative whole cents pass, as only divisibility by 10,000 is checked: -20,000 gives
  // -2, while -5,000 leaves a remainder and is refused rather than rounded to 0. The two limits
  // end in 5807 and 5808, so they are refused too.
  const Case cases[] = {
      {25'000'000, 2500}, {10'000, 1},      {2'500'000, 250}, {0, 0},          {-20'000, -2},
      {-10'000, -1},      {25'000'001, {}}, {15'000, {}},    {-5'000, {}},     {kMax, {}},
      {kMin, {}},         {1, {}},
  };
  for (const auto& c : cases) {
    auto cents = checkout_amount_cents(c.microcredits);
    // This tests whether a cent value is expected, not whether it is nonzero, so the 0 row takes
    // the passing branch.
    if (c.cents) {
      ASSERT_TRUE(cents) << c.microcredits;
      EXPECT_EQ(*cents, *c.cents);
    } else {
      ASSERT_FALSE(cents) << c.microcredits;
      EXPECT_EQ(cents.error().error_code(), ErrorCode::invalid_request);
      EXPECT_EQ(cents.error().chain(),
                "invalid request: a checkout amount must be a whole number of cents (10000 microcredits); " +
                    std::to_string(c.microcredits) + " is not");
    }
  }
}

}  // namespace
}  // namespace ze::core::usage
