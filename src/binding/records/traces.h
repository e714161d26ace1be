// Attribute, TraceSummary, TraceSpan, TraceEvent, TraceWarning, TraceDetail
// and PlatformLog: the platform's traces and log lines.
//
// Where the core's value already has the record's fields in the record's
// order and types, the record holds it as it is (a large trace is then
// moved into its record, not copied row by row).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "sdk_core/observability.h"

namespace ze::binding {

using Attribute = rpc::Attribute;
using TraceSpan = core::observability::SpanRow;
using TraceEvent = rpc::TraceEvent;
using TraceWarning = rpc::TraceFanoutWarning;
using PlatformLog = rpc::TraceLogEntry;

struct TraceSummary {
  std::string trace_id;
  std::optional<std::string> root_span_name;
  std::vector<std::string> service_names;
  std::int64_t started_at = 0;   // ms since the epoch
  std::int64_t ended_at = 0;     // ms since the epoch
  std::int64_t duration_ms = 0;  // clamped at the signed maximum
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  std::int64_t span_count = 0;
};

struct TraceDetail {
  std::string trace_id;
  std::string source;  // "clickhouse" or "journald"
  std::vector<TraceSpan> spans;
  std::vector<TraceEvent> events;
  std::vector<TraceWarning> warnings;
};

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

// The core's values as records, in the order received. Pure; any thread.
std::vector<TraceSummary> trace_summaries_from_core(std::vector<rpc::TraceSummary>&& traces);
TraceDetail trace_detail_from_core(core::observability::TraceView&& view);

}  // namespace ze::binding
