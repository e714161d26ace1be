/*
 * Compares the wire layout that the C++ observability types declare with a table written out by
 * hand. The test registers the three reply types in a schema registry, parses the table and
 * reports each difference between the two. A moved slot, a changed type or a different default
 * then fails here, even where encoder and decoder still agree with each other.
 */
#include "rpc_types/observability.h"

#include <gtest/gtest.h>

#include "rpc_types/declared_names.h"
#include "rpc_types/ops/observability.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {

// A row that starts with a type name opens a struct or enum, and the indented rows below give its
// fields as name, slot, type and presence, or its variants as name and index. For example, "source
// 2 ze_rpc::TraceSource default=ClickHouse" is slot 2, read as ClickHouse when absent. The literal
// begins with a line break, so the parser gets a blank first line.
const std::string_view kObservabilityLayout = R"(
ze_rpc::types::observability::SearchTracesResponse | struct SearchTracesResponse fields
  | traces 0 list<ze_rpc::TraceSummary> required
ze_rpc::TraceSummary | struct TraceSummary fields
  | trace_id 0 string required
  | root_span_name 1 string optional
  | service_names 2 list<string> required
  | started_at 3 i64 required
  | ended_at 4 i64 required
  | duration_ms 5 u64 required
  | request_id 6 string optional
  | operation_id 7 string optional
  | span_count 8 u32 required
ze_rpc::types::observability::GetTraceSpanTreeResponse | struct GetTraceSpanTreeResponse fields
  | trace_id 0 string required
  | roots 1 list<ze_rpc::TraceSpanNode> required
  | source 2 ze_rpc::TraceSource default=ClickHouse
  | events 3 list<ze_rpc::TraceEvent> default=[]
  | fanout_warnings 4 list<ze_rpc::TraceFanoutWarning> default=[]
ze_rpc::TraceSource | enum TraceSource strict
  | variant ClickHouse 0
  | variant Journald 1
ze_rpc::TraceSpanNode | struct TraceSpanNode fields
  | span_id 0 string required
  | parent_span_id 1 string optional
  | span_name 2 string required
  | span_kind 3 string required
  | service_name 4 string required
  | started_at 5 i64 required
  | duration_ns 6 u64 required
  | status_code 7 string required
  | status_message 8 string optional
  | request_id 9 string optional
  | operation_id 10 string optional
  | span_attributes 11 list<ze_rpc::Attribute> required
  | resource_attributes 12 list<ze_rpc::Attribute> required
  | children 13 list<ze_rpc::TraceSpanNode> required
ze_rpc::TraceEvent | struct TraceEvent fields
  | timestamp 0 i64 required
  | unit 1 string required
  | span_name 2 string optional
  | severity 3 string optional
  | message 4 string required
  | fields 5 list<ze_rpc::Attribute> required
ze_rpc::TraceFanoutWarning | struct TraceFanoutWarning fields
  | hostname 0 string required
  | detail 1 string required
ze_rpc::types::observability::QueryLogsResponse | struct QueryLogsResponse fields
  | entries 0 list<ze_rpc::types::observability::LogEntry> required
ze_rpc::types::observability::LogEntry | struct LogEntry fields
  | timestamp 0 i64 required
  | trace_id 1 string optional
  | span_id 2 string optional
  | severity_text 3 string optional
  | service_name 4 string required
  | body 5 string required
  | event_name 6 string optional
  | request_id 7 string optional
  | operation_id 8 string optional
  | attributes 9 list<ze_rpc::Attribute> required
ze_rpc::Attribute | struct Attribute fields
  | key 0 string required
  | value 1 string required
)";

}  // namespace ze::rpc::testing

namespace ze::rpc {
namespace {

using namespace ze::test;
using types::observability::GetTraceSpanTreeResponse;
using types::observability::QueryLogsResponse;
using types::observability::SearchTracesResponse;

// Three replies are registered, yet the table has more types: the others are reached through field
// types. TraceSpanNode lists itself in slot 13, so the layout is recursive.
TEST(ObservabilityMessages, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  registry.type_ref<SearchTracesResponse>();
  registry.type_ref<GetTraceSpanTreeResponse>();
  registry.type_ref<QueryLogsResponse>();
  // Inside ze::rpc, testing names the nested namespace that holds the table, not GoogleTest's.
  for (const auto& difference : layout_differences(registry, parse_layout_table(testing::kObservabilityLayout), {})) {
    // A non-fatal failure per difference shows all mismatches in one run.
    ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace ze::rpc
