// Billing and usage: the billing status and its money-only summary, one
// key's metered charges, the account's spend report, and checkouts.
//
// Money leaves here in microcredits. Where a reply has an exact field
// (`_microcredits`, `_micro_usd`) it wins over its cents twin; cents-only
// amounts are scaled x 10,000, saturating.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc_types/billing.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/usage.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/result.h"
#include "support/uuid.h"

namespace ze::core::usage {

struct TopUpInfo {
  uuid::Uuid id;
  std::int64_t amount_microcredits = 0;
  rpc::TopUpPaymentStatus status = rpc::TopUpPaymentStatus::pending;
  bool save_payment_method = false;
  std::int64_t created_at = 0;          // ms since the epoch
  std::optional<std::int64_t> paid_at;  // ms since the epoch
};

struct AutoRechargeInfo {
  bool enabled = false;
  std::int64_t threshold_microcredits = 0;
  std::int64_t amount_microcredits = 0;
  std::optional<uuid::Uuid> payment_method_id;
  bool payment_method_eligible = false;  // chargeable without the customer present
  std::optional<std::string> last_failure;
};

struct LimitsInfo {
  std::int64_t minimum_microcredits = 0;
  std::int64_t maximum_microcredits = 0;
  std::vector<std::int64_t> presets_microcredits;  // the platform's order
  std::int64_t minimum_auto_recharge_threshold_microcredits = 0;
  std::int64_t maximum_auto_recharge_threshold_microcredits = 0;
  std::int64_t minimum_auto_recharge_amount_microcredits = 0;
  std::int64_t maximum_auto_recharge_amount_microcredits = 0;
};

struct UsageTotals {
  std::int64_t balance_microcredits = 0;  // may be negative
  std::int64_t total_added_microcredits = 0;
  std::int64_t spent_microcredits = 0;
};

struct BillingStatusInfo {
  UsageTotals totals;
  rpc::BillingLifecycle lifecycle;
  std::vector<TopUpInfo> top_ups;
  AutoRechargeInfo auto_recharge;
  LimitsInfo limits;
};

struct CheckoutInfo {
  std::string url;  // the payment page, in its normalised form
  std::string session_id;  // the payment provider's
  uuid::Uuid top_up_id;
  std::int64_t amount_microcredits = 0;
  std::string status;  // as the provider words it
  bool save_payment_method = false;
};

// --- conversions (pure; any thread) ---

// The value of an exact ledger field, or Rpc(NotReady "billing status from
// this server predates exact ledger field '{name}'").
Result<std::int64_t, SdkError> billing_field_missing(const char* name, std::optional<std::int64_t> value);

// The status reply in microcredits; the exact totals are required, checked
// balance, total added, spent.
Result<BillingStatusInfo, SdkError> billing_balance_from_wire(rpc::ops::billing::status::Success reply);

// A checkout amount in cents, or Rpc(InvalidRequest) when it is not a whole
// number of cents (truncating remainder; zero and negative multiples pass).
Result<std::int64_t, SdkError> checkout_amount_cents(std::int64_t amount_microcredits);

// --- operations (each returns at once; `done` runs on a runtime thread) ---

// "billing.status".
void status(const ClientHandle& client, Completion<BillingStatusInfo> done);
// The three exact totals of the status, read in a span of its own.
void summary(const ClientHandle& client, Completion<UsageTotals> done);
// "billing.usage_events": one key's charges, newest first.
void events(const ClientHandle& client, uuid::Uuid key_id, std::optional<std::int64_t> since,
            std::optional<std::int64_t> until, std::optional<std::string> resource_type, std::uint32_t limit,
            Completion<std::vector<rpc::UsageEvent>> done);
// "billing.usage_summary": the account's spend over a window. Amounts in
// the reply are exact except the account activity's, which are in cents.
void report(const ClientHandle& client, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
            std::optional<std::string> resource_type, std::uint32_t limit, std::optional<std::uint32_t> bucket_seconds,
            Completion<rpc::UsageSummary> done);
// "billing.create_checkout".
void checkout(const ClientHandle& client, std::int64_t amount_microcredits, bool save_payment_method,
              Completion<CheckoutInfo> done);

}  // namespace ze::core::usage
