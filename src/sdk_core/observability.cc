/*
 * Runs the log, trace search and span tree queries, each as one unary call in a spawned coroutine
 * that completes with the useful part of the reply or the call's error. The request is built
 * before the spawn and moved into the closure, which keeps it alive while the call refers to it.
 * The span tree reply takes one more step: trace_view moves its parts into a view and has
 * flatten_span_tree turn the nested nodes into rows with a depth.
 */
#include "sdk_core/observability.h"

#include <utility>

#include "support/saturating.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::observability {
namespace {

namespace asio = boost::asio;
namespace op = rpc::ops::observability;
namespace types = rpc::types::observability;
constexpr const char* kObservabilityTarget = "ze_sdk_core::observability";

// Moves the strings and attributes out of the node but leaves its children alone, since the walk
// reads them after the row is made. The duration is clamped to fit a signed 64-bit value.
SpanRow row_of(rpc::TraceSpanNode& node, std::int64_t depth) {
  return SpanRow{std::move(node.span_id),        std::move(node.parent_span_id), depth,
                 std::move(node.span_name),      std::move(node.span_kind),      std::move(node.service_name),
                 node.started_at,                clamp_to_i64(node.duration_ns), std::move(node.status_code),
                 std::move(node.status_message), std::move(node.request_id),     std::move(node.operation_id),
                 std::move(node.span_attributes)};
}

}  // namespace

// Walks depth first with its own stack, so the depth of a trace does not use up the call stack.
// Roots A (children B, C) and D give A, B, C, D with depths 0, 1, 1, 0. The stack points into the
// tree, so no vector of nodes may change size during the walk; afterwards the nodes are left
// moved-from.
std::vector<SpanRow> flatten_span_tree(std::vector<rpc::TraceSpanNode>& roots) {
  std::vector<SpanRow> rows;
  std::vector<std::pair<rpc::TraceSpanNode*, std::int64_t>> stack;
  stack.reserve(roots.size());
  // Pushed in reverse, so the first sibling is popped first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(&*it, 0);
  while (!stack.empty()) {
    // Copies the pair; a reference into the stack would dangle after the pop.
    auto [node, depth] = stack.back();
    stack.pop_back();
    rows.push_back(row_of(*node, depth));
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
  // Assigns the Query part of the request; whatever the request type adds to it keeps its default.
  static_cast<Query&>(request) = std::move(query);
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<rpc::TraceLogEntry>, SdkError>> {
    tracing::Span span("logs", kObservabilityTarget, tracing::Level::info, {});
    auto reply = co_await call_unary<rpc::catalogue::ObservabilityQueryLogs>(*client, request,
                                                               runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->entries);
  });
}

void traces(const ClientHandle& client, Query query, Completion<std::vector<rpc::TraceSummary>> done) {
  op::search_traces::Request request;
  static_cast<Query&>(request) = std::move(query);
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<rpc::TraceSummary>, SdkError>> {
    tracing::Span span("traces", kObservabilityTarget, tracing::Level::info, {});
    auto reply = co_await call_unary<rpc::catalogue::ObservabilitySearchTraces>(*client, request,
                                                                  runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->traces);
  });
}

void span_tree(const ClientHandle& client, std::string trace_id, Completion<TraceView> done) {
  op::trace_span_tree::Request request{std::move(trace_id)};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<TraceView, SdkError>> {
    tracing::Span span("span_tree", kObservabilityTarget, tracing::Level::info, {"trace_id"});
    // Recorded before the call, so a failed lookup can still be matched to its trace.
    span.record("trace_id", request.trace_id);
    auto reply = co_await call_unary<rpc::catalogue::ObservabilityTraceSpanTree>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return trace_view(std::move(*reply));
  });
}

}  // namespace ze::core::observability
