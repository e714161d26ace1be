/*
 * These tests pin down the billing messages: how money units convert, how enums are spelled, and
 * what the codec accepts or refuses on the wire. Most cases encode a filled-in reply, cut or
 * replace one numbered slot in the encoded body, then decode it and compare either the value or
 * the exact error text. Billing enums are strict here, so an index without a meaning fails the
 * decode, and the error names the path of fields leading to it. billing_status() supplies the full
 * status reply that both the round-trip test and the extra-slot test start from.
 */
#include <gtest/gtest.h>

#include <limits>

#include "codec/fixtures.h"
#include "rpc_types/billing.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/usage.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;
using codec::fixtures::to_hex;

// One cent is 10,000 microcredits and one dollar is 1,000,000. The table sits on both sides of the
// 64-bit limit: 922337203685477 cents gives 9223372036854770000, which still fits, while one cent
// more would give 9223372036854780000, above the maximum of 9223372036854775807, so the result is
// clamped to kMax. The negative rows mirror this at kMin.
TEST(Money, CentsBecomeMicrocreditsSaturating) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t cents;
    std::int64_t microcredits;
  };
  const Case cases[] = {
      {0, 0},
      {1, 10'000},
      {-250, -2'500'000},
      {922337203685477, 9223372036854770000},
      {922337203685478, kMax},
      {-922337203685477, -9223372036854770000},
      {-922337203685478, kMin},
      {kMax, kMax},
      {kMin, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(cents_to_microcredits(c.cents), c.microcredits) << c.cents;
  EXPECT_DOUBLE_EQ(microcredits_to_usd(12'340'000), 12.34);
  // A single microcredit must survive the conversion with its sign, so small debts do not round to
  // zero.
  EXPECT_DOUBLE_EQ(microcredits_to_usd(-1), -0.000001);
}

TEST(BillingMessages, EnumTexts) {
  const std::pair<BillingResourceType, std::string_view> types[] = {
      {BillingResourceType::cpu, "cpu"},           {BillingResourceType::memory, "memory"},
      {BillingResourceType::disk, "disk"},         {BillingResourceType::network_egress, "network_egress"},
      {BillingResourceType::api_call, "api_call"}, {BillingResourceType::vm_start, "vm_start"},
      {BillingResourceType::vm_stop, "vm_stop"},   {BillingResourceType::vm_snapshot, "vm_snapshot"},
      {BillingResourceType::vm_wake, "vm_wake"},   {BillingResourceType::vm_restart, "vm_restart"},
      {BillingResourceType::vm_cpu, "vm_cpu"},     {BillingResourceType::vm_memory, "vm_memory"},
  };
  for (const auto& [type, text] : types) EXPECT_EQ(to_string(type), text);
  EXPECT_EQ(to_string(TopUpPaymentStatus::pending), "pending");
  EXPECT_EQ(to_string(TopUpPaymentStatus::paid), "paid");
  EXPECT_EQ(to_string(TopUpPaymentStatus::failed), "failed");
  EXPECT_EQ(to_string(TopUpPaymentStatus::canceled), "canceled");
  EXPECT_EQ(to_string(BillingAccountActivityKind::top_up), "top_up");

  // The lifecycle ladder skips wire index 1.
  const std::pair<std::uint32_t, std::string_view> phases[] = {
      {0, "active"}, {2, "compute_grace"}, {3, "data_retention"}, {4, "deleted"}};
  // These texts are reached through a decode rather than from the C++ enumerators, so a phase
  // given the wrong wire index fails here even when its spelling is right. The index is printed on
  // failure because the loop body is shared.
  for (const auto& [index, text] : phases) {
    auto phase = decode_body<BillingLifecyclePhase>(enum_message(index));
    ASSERT_TRUE(phase) << index;
    EXPECT_EQ(to_string(*phase), text);
  }
}

// Unlike the open enums of the build streams, which keep an index they do not know, these types
// turn it into an error. For BillingLifecyclePhase both the hole at 1 and the first index past the
// end, 5, are refused, so a simple upper-bound check in the decoder would not be enough.
TEST(BillingMessages, StrictEnumsRefuseUnknownIndices) {
  struct Case {
    std::string actual;
    std::string error;
  };
  // The indices 12 and 4 are the first ones after the twelve resource types and the four payment
  // states. Adding a value to either enum makes that index valid and moves the boundary this table
  // must test.
  const Case cases[] = {
      {decode_error<BillingLifecyclePhase>(enum_message(1)), "unknown variant index 1 for BillingLifecyclePhase"},
      {decode_error<BillingLifecyclePhase>(enum_message(5)), "unknown variant index 5 for BillingLifecyclePhase"},
      {decode_error<BillingResourceType>(enum_message(12)), "unknown variant index 12 for BillingResourceType"},
      {decode_error<TopUpPaymentStatus>(enum_message(4)), "unknown variant index 4 for TopUpPaymentStatus"},
      {decode_error<BillingAccountActivityKind>(enum_message(1)),
       "unknown variant index 1 for BillingAccountActivityKind"},
      // One bad charge fails the whole reply, under the fields that hold it.
      {decode_error<ops::billing::usage_events::Success>(struct_message(
           {{0, message_list({with_slot(encode_body(UsageEvent{}), 3, enum_message(99))})}})),
       "events[0].resource_type: unknown variant index 99 for BillingResourceType"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.error);
}

// The values are picked to expose mistakes. The balance is negative and agrees with the other
// totals (10 added less 13 spent is -3), the top-up of 922337203685478 cents is the smallest
// positive amount that saturates when converted, and the optional tail of monthly_usage is left
// unset.
ops::billing::status::Success billing_status() {
  ops::billing::status::Success s;
  s.balance_cents = 1'000;
  s.lifecycle.phase = BillingLifecyclePhase::compute_grace;
  s.lifecycle.compute_grace_ends_at = 99;
  s.top_ups = {TopUpPayment{uuid_value(1), 922337203685478, TopUpPaymentStatus::paid, true, 5, 6}};
  s.auto_recharge = {true, 500, 2'000, uuid_value(2), false, "card declined"};
  s.limits = {{500, 1'000, 5'000}, 500, 100'000, 0, 10'000, 500, 50'000};
  s.balance_microcredits = -3;
  s.total_added_microcredits = 10;
  s.spent_microcredits = 13;
  s.monthly_usage = MonthlyUsageStanding{7, 100, std::nullopt, std::nullopt, std::nullopt};
  return s;
}

TEST(BillingMessages, StatusReply) {
  const auto s = billing_status();
  const auto back = round_trip(s);
  EXPECT_EQ(back, s);
  // The cent amount crosses the wire unchanged; saturation happens in the conversion afterwards.
  // Equality of the two structs alone would not show this.
  EXPECT_EQ(cents_to_microcredits(back.top_ups[0].amount_cents), std::numeric_limits<std::int64_t>::max());

  // A server before the exact ledger leaves the microcredit totals out; the
  // codec accepts that (the caller refuses it).
  Buffer old = without_slot(without_slot(without_slot(without_slot(encode_body(s), 10), 9), 8), 7);
  auto decoded = decode_body<ops::billing::status::Success>(old);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // Slots 7 to 10 were removed, yet the decode succeeds and the fields read as absent rather than
  // as zero. A caller can therefore tell a server that sent no ledger from an account whose
  // balance is 0.
  EXPECT_FALSE(decoded->balance_microcredits);
  EXPECT_FALSE(decoded->monthly_usage);

  // The cent totals are required although unused.
  EXPECT_EQ(decode_error<ops::billing::status::Success>(without_slot(encode_body(s), 0)),
            "balance_cents: missing field balance_cents (0) for Success");
  // Two bytes cannot hold the 4 bytes the codec needs to begin a struct message. The failure is
  // reported under the field name, so the reader learns which slot was cut short.
  EXPECT_EQ(decode_error<ops::billing::status::Success>(with_slot(encode_body(s), 3, Buffer{1, 0})),
            "lifecycle: codec struct message too short: needed 4 bytes, got 2");
  // The same slot now holds a well-formed struct whose phase is the skipped index 1, so the path
  // grows by one step, from lifecycle to lifecycle.phase.
  EXPECT_EQ(decode_error<ops::billing::status::Success>(
                with_slot(encode_body(s), 3, struct_message({{0, enum_message(1)}}))),
            "lifecycle.phase: unknown variant index 1 for BillingLifecyclePhase");
}

TEST(BillingMessages, CheckoutNeedsAnAbsoluteUrl) {
  ops::billing::create_checkout::Success checkout;
  checkout.url = *url::parse("https://pay.example.com/c/abc");
  checkout.session_id = "cs_1";
  checkout.top_up_id = uuid_value(7);
  checkout.amount_cents = 2'500;
  checkout.status = "open";
  EXPECT_EQ(round_trip(checkout), checkout);
  // Slot 0 carries the URL as plain text. A path without scheme and host is refused during the
  // decode, so code holding a decoded checkout does not have to check for a relative link.
  EXPECT_EQ(decode_error<ops::billing::create_checkout::Success>(with_slot(encode_body(checkout), 0, text("/c/abc"))),
            "url: invalid URL");
}

TEST(BillingMessages, UsageSummarySeriesDefaultsToEmpty) {
  UsageSummary summary;
  summary.billing_pool_id = uuid_value(1);
  summary.since = 1;
  summary.resources = {{BillingResourceType::cpu, 3'600, 1'200, 0}};
  summary.recent_events = {UsageEvent{uuid_value(2), uuid_value(3), uuid_value(1), BillingResourceType::vm_start, 1,
                                      "starts", 10, uuid_value(4), "web", 5, 0}};
  summary.daily_spend = {{"2026-01-02", 1'210, 0}};
  summary.resource_spend = {{BillingResourceType::disk, std::nullopt, std::nullopt, 1, 2, 0, 3}};
  summary.account_activity = {{uuid_value(5), BillingAccountActivityKind::top_up, 1'000, TopUpPaymentStatus::paid,
                               1, std::nullopt}};
  // usage_series has not been set yet, so this body carries an empty list in slot 10. Removing the
  // slot yields the form of a sender that does not know the series, and both must decode to the
  // same summary.
  const Buffer with_empty = encode_body(summary);
  const auto from_empty = decode_body<UsageSummary>(with_empty);
  const auto from_absent = decode_body<UsageSummary>(without_slot(with_empty, 10));
  // Both results are dereferenced below, so the test has to stop here if either decode failed.
  ASSERT_TRUE(from_empty && from_absent);
  EXPECT_EQ(*from_empty, summary);
  EXPECT_EQ(*from_absent, *from_empty);

  // The earlier comparisons ran with an empty series; this one proves that its elements survive
  // too, inside the reply wrapper that carries the summary.
  summary.usage_series = {{0, BillingResourceType::memory, 7, 8, 0}};
  EXPECT_EQ(round_trip(ops::billing::usage_summary::Success{summary}).summary, summary);
}

// A field that a later peer appends must not break this decoder. The check covers a large reply, a
// flat record and a bare enum, because an enum message can gain slots as well, even though the
// strict enums refuse new indices.
TEST(BillingMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(billing_status()));
  EXPECT_TRUE(ignores_extra_slot(UsageEvent{uuid_value(1), uuid_value(2), uuid_value(3), BillingResourceType::vm_cpu, 1,
                                            "s", 2, std::nullopt, std::nullopt, 4, 5}));
  EXPECT_TRUE(ignores_extra_slot(BillingResourceType::vm_memory));
}

}  // namespace
}  // namespace ze::rpc
