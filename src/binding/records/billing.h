// The billing records: the money summary, the billing status with its
// nested lifecycle, purchases, recharge settings and bounds, and a
// checkout, as Python sees the core's core::usage records and the
// platform's rpc::BillingLifecycle. Every amount in microcredits also
// shows as a `_usd` float, read from the same field.
#pragma once

#include "binding/values.h"
#include "sdk_core/account/usage.h"

namespace ze::binding {

template <>
struct RecordTraits<core::usage::UsageTotals> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::BillingLifecycle> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::usage::AutoRechargeInfo> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::usage::TopUpInfo> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::usage::LimitsInfo> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::usage::BillingStatusInfo> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::usage::CheckoutInfo> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
using UsageSummary = core::usage::UsageTotals;
using BillingStatus = core::usage::BillingStatusInfo;
using Checkout = core::usage::CheckoutInfo;
inline UsageSummary usage_summary_from_core(const core::usage::UsageTotals& totals) { return totals; }
inline BillingStatus billing_status_from_core(core::usage::BillingStatusInfo status) { return status; }
inline Checkout checkout_from_core(core::usage::CheckoutInfo checkout) { return checkout; }

}  // namespace ze::binding
