/*
 * Searches platform logs and traces, and expands one trace into rows. logs and traces copy the
 * caller's Query into their request and return the reply's list as it is. span_tree sends a trace
 * id and passes the reply through trace_view, which uses flatten_span_tree to turn nested nodes
 * into SpanRow values with a depth.
 */
#include "sdk_core/account/observability.h"

#include <utility>

#include "rpc_types/catalogue.h"
#include "sdk_core/unary_op.h"
#include "support/saturating.h"

namespace ze::core::observability {
namespace {

namespace op = rpc::ops::observability;
namespace types = rpc::types::observability;
constexpr const char* kObservabilityTarget = "ze_sdk_core::observability";

// Moves the texts out of the node but leaves its children alone, so the walk can still descend
// afterwards. The initializers are positional and must follow SpanRow's field order.
SpanRow row_of(rpc::TraceSpanNode& node, std::int64_t depth) {
  return SpanRow{std::move(node.span_id),        std::move(node.parent_span_id), depth,
                 std::move(node.span_name),      std::move(node.span_kind),      std::move(node.service_name),
                 node.started_at,                clamp_to_i64(node.duration_ns), std::move(node.status_code),
                 std::move(node.status_message), std::move(node.request_id),     std::move(node.operation_id),
                 std::move(node.span_attributes)};
}

}  // namespace

std::vector<SpanRow> flatten_span_tree(std::vector<rpc::TraceSpanNode>& roots) {
  std::vector<SpanRow> rows;
  // Holds pointers into the caller's tree, which stay valid because the walk does not add or
  // remove nodes.
  std::vector<std::pair<rpc::TraceSpanNode*, std::int64_t>> stack;
  stack.reserve(roots.size());
  // Pushed in reverse, so the first sibling is popped first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(&*it, 0);
  while (!stack.empty()) {
    // Taken by value, because pop_back destroys the stack entry that a reference would name.
    auto [node, depth] = stack.back();
    stack.pop_back();
    rows.push_back(row_of(*node, depth));
    // For roots A and D, where A has children B and C, popping A pushes C and then B above D, so
    // the rows are A 0, B 1, C 1, D 0.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.emplace_back(&*it, depth + 1);
  }
  return rows;
}

TraceView trace_view(types::GetTraceSpanTreeResponse&& reply) {
  TraceView view{std::move(reply.trace_id), reply.source, flatten_span_tree(reply.roots), std::move(reply.events),
                 std::move(reply.fanout_warnings)};
  return view;
}

void logs(const ClientHandle& client, Query query, Completion<std::vector<rpc::TraceLogEntry>> done) {
  op::query_logs::Request request;
  // The cast selects the request's Query part, so the search fields are assigned together.
  static_cast<Query&>(request) = std::move(query);
  unary_call_transport_first<rpc::catalogue::ObservabilityQueryLogs>(
      client, OpSpan{"logs", kObservabilityTarget}, std::move(request),
      [](auto&& reply) { return std::move(reply.entries); }, std::move(done));
}

void traces(const ClientHandle& client, Query query, Completion<std::vector<rpc::TraceSummary>> done) {
  op::search_traces::Request request;
  static_cast<Query&>(request) = std::move(query);
  unary_call_transport_first<rpc::catalogue::ObservabilitySearchTraces>(
      client, OpSpan{"traces", kObservabilityTarget}, std::move(request),
      [](auto&& reply) { return std::move(reply.traces); }, std::move(done));
}

void span_tree(const ClientHandle& client, std::string trace_id, Completion<TraceView> done) {
  op::trace_span_tree::Request request{std::move(trace_id)};
  // Copies the trace id from request, so it must come before the move into the call.
  OpSpan span{"span_tree", kObservabilityTarget, {{"trace_id", request.trace_id}}};
  unary_call_transport_first<rpc::catalogue::ObservabilityTraceSpanTree>(
      client, std::move(span), std::move(request), [](auto&& reply) { return trace_view(std::move(reply)); },
      std::move(done));
}

}  // namespace ze::core::observability
