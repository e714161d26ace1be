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

}  // namespace ze::binding
