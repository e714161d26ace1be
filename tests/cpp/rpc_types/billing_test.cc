#include <gtest/gtest.h>

#include <limits>

#include "codec/fixtures.h"
#include "rpc_types/billing.h"
#include "rpc_types/keys.h"
#include "rpc_types/usage.h"
#include "support/schema_rows.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;
using codec::fixtures::to_hex;

constexpr std::string_view kLayout = R"(
# Keys. Token decodes parent_id (14) before disabled_at (13).
ze_rpc::Token | struct Token fields
  | id 0 uuid required
  | name 1 string required
  | token_prefix 2 string optional
  | spend_limit_microcredits 3 i64 optional
  | spent_microcredits 4 i64 required
  | balance_remaining_microcredits 5 i64 optional
  | scopes 6 list<ze_rpc::Scope> required
  | rate_limit_per_minute 7 u32 optional
  | expires_at 8 i64 optional
  | last_used_at 9 i64 optional
  | revoked_at 10 i64 optional
  | created_at 11 i64 required
  | child_tokens 12 list<ze_rpc::Token> required
  | parent_id 14 uuid optional
  | disabled_at 13 i64 optional
ze_rpc::Scope | struct Scope fields
  | resource 0 string required
  | actions 1 list<string> required
  | resource_ids 2 list<uuid> optional
ze_rpc::ops::billing::create_token::Success | struct Success fields
  | token 0 ze_rpc::Token required
  | token_value 1 string required
ze_rpc::ops::billing::get_token::Success | struct Success fields
  | token 0 ze_rpc::Token required
ze_rpc::ops::billing::update_token::Success | struct Success fields
  | token 0 ze_rpc::Token required
ze_rpc::ops::billing::list_tokens::Success | struct Success fields
  | tokens 0 list<ze_rpc::Token> required
ze_rpc::ops::billing::revoke_token::Success | struct Success unit

# Usage.
ze_rpc::UsageEvent | struct UsageEvent fields
  | id 0 uuid required
  | token_id 1 uuid required
  | billing_pool_id 2 uuid required
  | resource_type 3 ze_rpc::BillingResourceType required
  | quantity 4 i64 required
  | unit 5 string required
  | cost_micro_usd 6 i64 required
  | resource_id 7 uuid optional
  | resource_name 8 string optional
  | created_at 9 i64 required
  | cost_cents 10 i64 required
ze_rpc::UsageSummary | struct UsageSummary fields
  | billing_pool_id 0 uuid required
  | since 1 i64 optional
  | until 2 i64 optional
  | total_cost_micro_usd 3 i64 required
  | total_cost_cents 4 i64 required
  | resources 5 list<ze_rpc::UsageResourceSummary> required
  | recent_events 6 list<ze_rpc::UsageEvent> required
  | daily_spend 7 list<ze_rpc::UsageDailySummary> required
  | resource_spend 8 list<ze_rpc::UsageResourceInstanceSummary> required
  | account_activity 9 list<ze_rpc::BillingAccountActivity> required
  | usage_series 10 list<ze_rpc::UsageSeriesPoint> default=[]
ze_rpc::UsageResourceSummary | struct UsageResourceSummary fields
  | resource_type 0 ze_rpc::BillingResourceType required
  | total_quantity 1 i64 required
  | total_cost_micro_usd 2 i64 required
  | total_cost_cents 3 i64 required
ze_rpc::UsageResourceInstanceSummary | struct UsageResourceInstanceSummary fields
  | resource_type 0 ze_rpc::BillingResourceType required
  | resource_id 1 uuid optional
  | resource_name 2 string optional
  | total_quantity 3 i64 required
  | total_cost_micro_usd 4 i64 required
  | total_cost_cents 5 i64 required
  | event_count 6 i64 required
ze_rpc::UsageDailySummary | struct UsageDailySummary fields
  | day 0 string required
  | total_cost_micro_usd 1 i64 required
  | total_cost_cents 2 i64 required
ze_rpc::UsageSeriesPoint | struct UsageSeriesPoint fields
  | bucket_start 0 i64 required
  | resource_type 1 ze_rpc::BillingResourceType required
  | total_quantity 2 i64 required
  | total_cost_micro_usd 3 i64 required
  | total_cost_cents 4 i64 required
ze_rpc::BillingResourceType | enum BillingResourceType strict
  | variant Cpu 0
  | variant Memory 1
  | variant Disk 2
  | variant NetworkEgress 3
  | variant ApiCall 4
  | variant VmStart 5
  | variant VmStop 6
  | variant VmSnapshot 7
  | variant VmWake 8
  | variant VmRestart 9
  | variant VmCpu 10
  | variant VmMemory 11
ze_rpc::ops::billing::usage_events::Success | struct Success fields
  | events 0 list<ze_rpc::UsageEvent> required
ze_rpc::ops::billing::usage_summary::Success | struct Success fields
  | summary 0 ze_rpc::UsageSummary required

# Billing state.
ze_rpc::BillingLifecycle | struct BillingLifecycle fields
  | phase 0 ze_rpc::BillingLifecyclePhase required
  | zero_balance_started_at 1 i64 optional
  | compute_grace_ends_at 2 i64 optional
  | data_retention_ends_at 3 i64 optional
  | deleted_at 4 i64 optional
ze_rpc::BillingLifecyclePhase | enum BillingLifecyclePhase strict
  | variant Active 0
  | variant ComputeGrace 2
  | variant DataRetention 3
  | variant Deleted 4
ze_rpc::TopUpPayment | struct TopUpPayment fields
  | id 0 uuid required
  | amount_cents 1 i64 required
  | status 2 ze_rpc::TopUpPaymentStatus required
  | save_payment_method 3 bool required
  | created_at 4 i64 required
  | paid_at 5 i64 optional
ze_rpc::TopUpPaymentStatus | enum TopUpPaymentStatus strict
  | variant Pending 0
  | variant Paid 1
  | variant Failed 2
  | variant Canceled 3
ze_rpc::BillingAccountActivity | struct BillingAccountActivity fields
  | id 0 uuid required
  | kind 1 ze_rpc::BillingAccountActivityKind required
  | amount_cents 2 i64 required
  | status 3 ze_rpc::TopUpPaymentStatus required
  | created_at 4 i64 required
  | effective_at 5 i64 optional
ze_rpc::BillingAccountActivityKind | enum BillingAccountActivityKind strict
  | variant TopUp 0
ze_rpc::AutoRechargeStatus | struct AutoRechargeStatus fields
  | enabled 0 bool required
  | threshold_cents 1 i64 required
  | recharge_amount_cents 2 i64 required
  | payment_method_id 3 uuid optional
  | payment_method_auto_recharge_eligible 4 bool required
  | last_failure 5 string optional
ze_rpc::BillingLimits | struct BillingLimits fields
  | top_up_preset_amount_cents 0 list<i64> required
  | min_top_up_amount_cents 1 i64 required
  | max_top_up_amount_cents 2 i64 required
  | min_auto_recharge_threshold_cents 3 i64 required
  | max_auto_recharge_threshold_cents 4 i64 required
  | min_auto_recharge_amount_cents 5 i64 required
  | max_auto_recharge_amount_cents 6 i64 required
ze_rpc::MonthlyUsageStanding | struct MonthlyUsageStanding fields
  | usage_microcredits 0 i64 required
  | soft_limit_microcredits 1 i64 optional
  | hard_limit_microcredits 2 i64 optional
  | soft_limit_reached_at 3 i64 optional
  | hard_limit_reached_at 4 i64 optional
ze_rpc::ops::billing::status::Success | struct Success fields
  | balance_cents 0 i64 required
  | total_added_cents 1 i64 required
  | spent_cents 2 i64 required
  | lifecycle 3 ze_rpc::BillingLifecycle required
  | top_ups 4 list<ze_rpc::TopUpPayment> required
  | auto_recharge 5 ze_rpc::AutoRechargeStatus required
  | limits 6 ze_rpc::BillingLimits required
  | balance_microcredits 7 i64 optional
  | total_added_microcredits 8 i64 optional
  | spent_microcredits 9 i64 optional
  | monthly_usage 10 ze_rpc::MonthlyUsageStanding optional
ze_rpc::ops::billing::create_checkout::Success | struct Success fields
  | url 0 url required
  | session_id 1 string required
  | top_up_id 2 uuid required
  | amount_cents 3 i64 required
  | status 4 string required
  | save_payment_method 5 bool required
)";

TEST(BillingMessages, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  registry.type_ref<ops::billing::create_token::Success>();
  registry.type_ref<ops::billing::get_token::Success>();
  registry.type_ref<ops::billing::update_token::Success>();
  registry.type_ref<ops::billing::list_tokens::Success>();
  registry.type_ref<ops::billing::revoke_token::Success>();
  registry.type_ref<ops::billing::usage_events::Success>();
  registry.type_ref<ops::billing::usage_summary::Success>();
  registry.type_ref<ops::billing::status::Success>();
  registry.type_ref<ops::billing::create_checkout::Success>();
  for (const auto& difference : layout_differences(registry, parse_layout_table(kLayout), {})) {
    ADD_FAILURE() << difference;
  }
}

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
  for (const auto& [index, text] : phases) {
    auto phase = decode_body<BillingLifecyclePhase>(enum_message(index));
    ASSERT_TRUE(phase) << index;
    EXPECT_EQ(to_string(*phase), text);
  }
}

TEST(BillingMessages, StrictEnumsRefuseUnknownIndices) {
  struct Case {
    std::string actual;
    std::string error;
  };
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

Token key(std::uint8_t id, std::string name, std::vector<Token> children = {}) {
  Token t;
  t.id = uuid_value(id);
  t.name = std::move(name);
  t.spent_microcredits = 5;
  t.scopes = {Scope{"vm", {"*"}, std::nullopt}, Scope{"volume", {"read", "write"}, {{uuid_value(9)}}}};
  t.created_at = 1'700'000'000'000;
  t.child_tokens = std::move(children);
  return t;
}

TEST(BillingMessages, KeyTreesDecodeWithEveryDescendant) {
  Token grandchild = key(3, "ci-job");
  grandchild.parent_id = uuid_value(2);
  grandchild.disabled_at = 42;
  Token child = key(2, "ci", {grandchild});
  child.parent_id = uuid_value(1);
  child.revoked_at = 7;
  const ops::billing::list_tokens::Success listing{{key(1, "root", {child}), key(4, "other")}};
  const auto back = round_trip(listing);
  EXPECT_EQ(back, listing);
  EXPECT_EQ(back.tokens[0].child_tokens[0].child_tokens[0].name, "ci-job");

  // A malformed grandchild fails the whole reply.
  Buffer bad_grandchild = with_slot(encode_body(grandchild), 1, Buffer{0xFF});
  Buffer bad_child = with_slot(encode_body(child), 12, message_list({bad_grandchild}));
  Buffer bad_root = with_slot(encode_body(key(1, "root")), 12, message_list({bad_child}));
  EXPECT_EQ(decode_error<ops::billing::list_tokens::Success>(struct_message({{0, message_list({bad_root})}})),
            "tokens[0].child_tokens[0].child_tokens[0].name: String is not valid UTF-8");
}

TEST(BillingMessages, TokenReportsParentIdBeforeDisabledAt) {
  // Both 14 and 13 are the wrong size; 14 is declared (and decoded) first.
  Buffer both = with_slot(with_slot(encode_body(key(1, "k")), 13, Buffer(3)), 14, Buffer(3));
  EXPECT_EQ(decode_error<Token>(both), "parent_id: UUID must be 16 bytes, got 3");
  EXPECT_EQ(decode_error<Token>(with_slot(encode_body(key(1, "k")), 13, Buffer(3))),
            "disabled_at: i64: expected 8 bytes, got 3");
  // Written in ascending wire index all the same.
  Token t = key(1, "k");
  t.parent_id = uuid_value(2);
  t.disabled_at = 9;
  Buffer body = encode_body(t);
  const auto slot_offset = [&](std::uint32_t index) {
    std::uint32_t offset;
    std::memcpy(&offset, body.data() + 4 + 8 * index, 4);
    return offset;
  };
  EXPECT_LT(slot_offset(13), slot_offset(14));
}

TEST(BillingMessages, KeyRepliesShareLayouts) {
  const Buffer reply = struct_message({{0, encode_body(key(1, "k"))}});
  auto got = decode_body<ops::billing::get_token::Success>(reply);
  auto updated = decode_body<ops::billing::update_token::Success>(reply);
  ASSERT_TRUE(got && updated);
  EXPECT_EQ(got->token, updated->token);
  // Each names its own type in a whole-payload error.
  EXPECT_EQ(codec::decode_versioned_unbounded<ops::billing::update_token::Success>(versioned(struct_message({})))
                .error()
                .to_string(),
            "ze_rpc::ops::billing::update_token::Success.token: missing field token (0) for Success");

  const ops::billing::create_token::Success minted{key(5, "new"), "ze_secret"};
  EXPECT_EQ(round_trip(minted), minted);
  EXPECT_TRUE(decode_body<ops::billing::revoke_token::Success>(struct_message({}, 2)));
  EXPECT_EQ(decode_error<ops::billing::revoke_token::Success>(struct_message({{0, {}}})),
            "unit wire value contained fields is out of bounds");
}

TEST(BillingMessages, ScopeIsWrittenWithoutAbsentResourceIds) {
  const Scope plain{"vm", {"read"}, std::nullopt};
  const Buffer body = encode_body(plain);
  EXPECT_EQ(to_hex(Buffer(body.begin(), body.begin() + 4)), "02 00 00 00");
  EXPECT_EQ(round_trip(plain), plain);
  const Scope pinned{"vm", {"*"}, {{uuid_value(1), uuid_value(2)}}};
  const Buffer pinned_body = encode_body(pinned);
  EXPECT_EQ(to_hex(Buffer(pinned_body.begin(), pinned_body.begin() + 4)), "03 00 00 00");
  EXPECT_EQ(round_trip(pinned), pinned);
  EXPECT_EQ(decode_error<Scope>(with_slot(body, 2, Buffer(17))),
            "resource_ids: fixed-size list payload length 17 is not divisible by item size 16");
}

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
  EXPECT_EQ(cents_to_microcredits(back.top_ups[0].amount_cents), std::numeric_limits<std::int64_t>::max());

  // A server before the exact ledger leaves the microcredit totals out; the
  // codec accepts that (the caller refuses it).
  Buffer old = without_slot(without_slot(without_slot(without_slot(encode_body(s), 10), 9), 8), 7);
  auto decoded = decode_body<ops::billing::status::Success>(old);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_FALSE(decoded->balance_microcredits);
  EXPECT_FALSE(decoded->monthly_usage);

  // The cent totals are required although unused.
  EXPECT_EQ(decode_error<ops::billing::status::Success>(without_slot(encode_body(s), 0)),
            "balance_cents: missing field balance_cents (0) for Success");
  EXPECT_EQ(decode_error<ops::billing::status::Success>(with_slot(encode_body(s), 3, Buffer{1, 0})),
            "lifecycle: codec struct message too short: needed 4 bytes, got 2");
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
  const Buffer with_empty = encode_body(summary);
  const auto from_empty = decode_body<UsageSummary>(with_empty);
  const auto from_absent = decode_body<UsageSummary>(without_slot(with_empty, 10));
  ASSERT_TRUE(from_empty && from_absent);
  EXPECT_EQ(*from_empty, summary);
  EXPECT_EQ(*from_absent, *from_empty);

  summary.usage_series = {{0, BillingResourceType::memory, 7, 8, 0}};
  EXPECT_EQ(round_trip(ops::billing::usage_summary::Success{summary}).summary, summary);
}

TEST(BillingMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(billing_status()));
  EXPECT_TRUE(ignores_extra_slot(key(1, "root", {key(2, "child")})));
  EXPECT_TRUE(ignores_extra_slot(ops::billing::create_token::Success{key(3, "k"), "secret"}));
  EXPECT_TRUE(ignores_extra_slot(UsageEvent{uuid_value(1), uuid_value(2), uuid_value(3), BillingResourceType::vm_cpu, 1,
                                            "s", 2, std::nullopt, std::nullopt, 4, 5}));
  EXPECT_TRUE(ignores_extra_slot(BillingResourceType::vm_memory));
}

}  // namespace
}  // namespace ze::rpc
