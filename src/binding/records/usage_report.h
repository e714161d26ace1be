// The usage records: single charges, balance activity, the roll-ups of a
// report and the report itself, as Python sees the platform's rpc::Usage*
// and rpc::BillingAccountActivity. Every micro-USD amount shows as
// microcredits and also as a `_usd` float, read from the same field; the
// cents twins are not shown.
#pragma once

#include "binding/values.h"
#include "rpc_types/usage.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::UsageEvent> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::BillingAccountActivity> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::UsageResourceSummary> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::UsageResourceInstanceSummary> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::UsageDailySummary> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::UsageSeriesPoint> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::UsageSummary> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
