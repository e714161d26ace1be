// Attribute, TraceSummary, TraceSpan, TraceEvent, TraceWarning, TraceDetail
// and PlatformLog: the platform's traces and log lines.
//
// Each record holds the core's value as it is (a large trace is then moved
// into its record, not copied row by row).
#pragma once

#include "binding/values.h"
#include "sdk_core/account/observability.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Attribute> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::TraceSummary> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::observability::SpanRow> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::TraceEvent> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::TraceFanoutWarning> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::observability::TraceView> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::TraceLogEntry> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
