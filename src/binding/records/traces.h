// Attribute, TraceSummary, TraceSpan, TraceEvent, TraceWarning, TraceDetail
// and PlatformLog: the platform's traces and log lines.
//
// Each record holds the core's value as it is (a large trace is then moved
// into its record, not copied row by row).
#pragma once

#include <utility>
#include <vector>

#include "binding/values.h"
#include "sdk_core/account/observability.h"

namespace ze::binding {

using Attribute = rpc::Attribute;
using TraceSpan = core::observability::SpanRow;
using TraceEvent = rpc::TraceEvent;
using TraceWarning = rpc::TraceFanoutWarning;
using PlatformLog = rpc::TraceLogEntry;
using TraceSummary = rpc::TraceSummary;
using TraceDetail = core::observability::TraceView;

template <>
struct RecordTraits<Attribute> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<TraceSummary> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<TraceSpan> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<TraceEvent> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<TraceWarning> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<TraceDetail> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<PlatformLog> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
inline std::vector<TraceSummary> trace_summaries_from_core(std::vector<rpc::TraceSummary>&& traces) {
  return std::move(traces);
}
inline TraceDetail trace_detail_from_core(core::observability::TraceView&& view) { return std::move(view); }

}  // namespace ze::binding
