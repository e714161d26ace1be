// The billing records: the money summary, the billing status with its
// nested lifecycle, purchases, recharge settings and bounds, and a
// checkout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "sdk_core/usage.h"

namespace ze::binding {

struct UsageSummary {
  std::int64_t balance_microcredits = 0;
  double balance_usd = 0;
  std::int64_t total_added_microcredits = 0;
  double total_added_usd = 0;
  std::int64_t spent_microcredits = 0;
  double spent_usd = 0;
};

struct BillingLifecycle {
  std::string phase;
  std::optional<std::int64_t> zero_balance_started_at;
  std::optional<std::int64_t> compute_grace_ends_at;
  std::optional<std::int64_t> data_retention_ends_at;
  std::optional<std::int64_t> deleted_at;
};

struct AutoRecharge {
  bool enabled = false;
  std::int64_t threshold_microcredits = 0;
  double threshold_usd = 0;
  std::int64_t amount_microcredits = 0;
  double amount_usd = 0;
  std::optional<std::string> payment_method_id;
  bool payment_method_eligible = false;
  std::optional<std::string> last_failure;
};

struct TopUp {
  std::string id;
  std::int64_t amount_microcredits = 0;
  double amount_usd = 0;
  std::string status;
  bool save_payment_method = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> paid_at;
};

struct BillingLimits {
  std::int64_t minimum_microcredits = 0;
  std::int64_t maximum_microcredits = 0;
  std::vector<std::int64_t> presets_microcredits;
  std::int64_t minimum_auto_recharge_threshold_microcredits = 0;
  std::int64_t maximum_auto_recharge_threshold_microcredits = 0;
  std::int64_t minimum_auto_recharge_amount_microcredits = 0;
  std::int64_t maximum_auto_recharge_amount_microcredits = 0;
};

struct BillingStatus {
  std::int64_t balance_microcredits = 0;
  double balance_usd = 0;
  std::int64_t total_added_microcredits = 0;
  double total_added_usd = 0;
  std::int64_t spent_microcredits = 0;
  double spent_usd = 0;
  BillingLifecycle lifecycle;
  std::vector<TopUp> top_ups;
  AutoRecharge auto_recharge;
  BillingLimits limits;
};

struct Checkout {
  std::string url;
  std::string session_id;
  std::string top_up_id;
  std::int64_t amount_microcredits = 0;
  double amount_usd = 0;
  std::string status;
  bool save_payment_method = false;
};

template <>
struct RecordTraits<UsageSummary> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<BillingLifecycle> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<AutoRecharge> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<TopUp> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<BillingLimits> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<BillingStatus> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<Checkout> {
  static const RecordClass& record_class();
};

// Conversions of the core's values, `_usd` derived. Pure; any thread.
UsageSummary usage_summary_from_core(const core::usage::UsageTotals& totals);
BillingStatus billing_status_from_core(core::usage::BillingStatusInfo status);
Checkout checkout_from_core(core::usage::CheckoutInfo checkout);

}  // namespace ze::binding
