/*
 * Holds the wire layout of the billing messages, covering keys, usage and billing state, as a text
 * table and compares the C++ types with it. The outermost types are registered, the types they
 * contain follow from their fields, and the parsed table is set against the result. Each
 * disagreement becomes a separate failure, so the table and the message definitions have to change
 * together.
 */
#include <gtest/gtest.h>

#include "rpc_types/billing.h"
#include "rpc_types/declared_names.h"
#include "rpc_types/keys.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/usage.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {

// Rows stand in decoding order, which need not be slot order: in Token, slot 14 comes before 13,
// and sorting the rows would change what the table says. Variant indices may have gaps too;
// BillingLifecyclePhase goes from Active 0 to ComputeGrace 2, so an index cannot be worked out
// from a row's position. A type marked unit has no rows. The one field with default=[],
// usage_series, may be missing and then reads as an empty list, unlike the required lists around
// it. An optional list such as resource_ids can also be absent, which differs from being present
// and empty.
const std::string_view kBillingLayout = R"(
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

}  // namespace ze::rpc::testing

namespace ze::rpc {
namespace {

using namespace ze::test;

// Compares descriptions of types and never encodes a message, so it finds a moved slot or a
// changed type but says nothing about the values that are put in them.
TEST(BillingMessages, LayoutMatchesTheTable) {
  // Starts empty and is local to the test, so the comparison covers just what the lines below add,
  // directly or through fields.
  codec::SchemaRegistry registry;
  // Leads to Token and from there to Scope. Token contains a list of itself in child_tokens, so
  // following its fields has to end at a type that is already known.
  registry.type_ref<ops::billing::create_token::Success>();
  // This and the next two reach the same Token again. The table has a single block for it, so
  // repeated registration must not produce a second, separate layout.
  registry.type_ref<ops::billing::get_token::Success>();
  registry.type_ref<ops::billing::update_token::Success>();
  registry.type_ref<ops::billing::list_tokens::Success>();
  // Has no fields and so leads to no other type. It is registered to hold the reply to its unit
  // form: giving it a field would show up as a difference.
  registry.type_ref<ops::billing::revoke_token::Success>();
  // Reaches UsageEvent and, through it, BillingResourceType, whose twelve indices run from 0 to 11
  // without a gap.
  registry.type_ref<ops::billing::usage_events::Success>();
  // The widest root on the usage side: its summary leads to the per-resource, per-instance, daily
  // and series types. It is also the only way to BillingAccountActivity and its kind enum,
  // although the table lists those two under billing state.
  registry.type_ref<ops::billing::usage_summary::Success>();
  // Brings in lifecycle, top-ups, auto-recharge, limits and monthly usage. TopUpPaymentStatus is
  // reached here through TopUpPayment and above through BillingAccountActivity, so a change to its
  // variants affects both replies. The amounts in cents are required, while those in microcredits
  // are optional and a reader has to cope without them.
  registry.type_ref<ops::billing::status::Success>();
  // Uses no nested type of its own. Its url field has the type url and not string, so turning it
  // into plain text would count as a layout change, while its status is a plain string and not the
  // TopUpPaymentStatus enum.
  registry.type_ref<ops::billing::create_checkout::Success>();
  // The parsed table lives only for this statement, as a temporary passed to layout_differences;
  // the returned list is what the loop walks.
  for (const auto& difference : layout_differences(registry, parse_layout_table(testing::kBillingLayout), {})) {
    // Each difference is recorded without ending the test, so a change that touches several types
    // can be put right from a single run.
    ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace ze::rpc
