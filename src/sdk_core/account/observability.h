// The platform's own traces and logs, found by a correlation id (trace,
// request or operation), and one trace expanded as a flattened span tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_types/ops/observability.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"

namespace ze::core::observability {

// A log or trace search: one correlation id, an optional window of epoch
// milliseconds, and the most rows to return.
using Query = rpc::QueryFields;

// One span of a trace with its place in the tree. Rows come in pre-order,
// so the parent of a row is the nearest earlier row one level up; the
// parent id is the one the platform sent, not derived from the tree.
struct SpanRow {
  std::string span_id;
  std::optional<std::string> parent_span_id;  // absent on a root
  std::int64_t depth = 0;                     // 0 for a root
  std::string name;
  std::string kind;  // server, client, internal, ...
  std::string service_name;
  std::int64_t started_at = 0;   // ms since the epoch
  std::int64_t duration_ns = 0;  // clamped at the signed maximum
  std::string status_code;
  std::optional<std::string> status_message;
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  std::vector<rpc::Attribute> attributes;  // the span's own; resource attributes are dropped
};

// One trace expanded. `source` says which half holds it: the span store
// fills `spans`, a node that keeps only a journal fills `events`. Both are
// passed on as received.
struct TraceView {
  std::string trace_id;
  rpc::TraceSource source = rpc::TraceSource::clickhouse;
  std::vector<SpanRow> spans;
  std::vector<rpc::TraceEvent> events;
  std::vector<rpc::TraceFanoutWarning> warnings;
};

// The forest in pre-order: each node before its subtree, siblings and roots
// in the order received. Walks with its own stack, so a tree as deep as the
// decoder admits costs heap, not call stack. Takes the tree's texts.
std::vector<SpanRow> flatten_span_tree(std::vector<rpc::TraceSpanNode>& roots);

// The reply as callers read it.
TraceView trace_view(rpc::types::observability::GetTraceSpanTreeResponse&& reply);

// Every entry point returns at once; `done` runs on a runtime thread. Each
// runs in an INFO span named after it.

// "observability.query_logs": the matching platform log lines, in order.
void logs(const ClientHandle& client, Query query, Completion<std::vector<rpc::TraceLogEntry>> done);
// "observability.search_traces": one summary per matching trace, in order.
void traces(const ClientHandle& client, Query query, Completion<std::vector<rpc::TraceSummary>> done);
// "observability.trace_span_tree" with `trace_id` unchecked; NotFound when
// nothing was recorded for it.
void span_tree(const ClientHandle& client, std::string trace_id, Completion<TraceView> done);

}  // namespace ze::core::observability
