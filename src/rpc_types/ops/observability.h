// The observability operations: the platform's own trace and log queries,
// "observability.query_logs", "observability.search_traces" and
// "observability.trace_span_tree", each request and its reply side by side;
// the records a reply carries sit in `observability.h`.
//
// Times are Unix epoch milliseconds. Default member values are the values
// the client always sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/observability.h"

namespace ze::rpc {

// Which traces or log lines an observability query selects.
struct TraceFilter {
  // Each id is optional on its own, so an absent id stays distinct from an empty string, and a
  // default filter names no id at all.
  std::optional<std::string> trace_id;
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  friend bool operator==(const TraceFilter&, const TraceFilter&) = default;
};
// Has to stay in the namespace of `TraceFilter`: argument-dependent lookup on
// `codec::Tag<TraceFilter>` also searches the namespace of the template argument, which is how
// generic code reaches this overload.
constexpr auto schema_of(codec::Tag<TraceFilter>) {
  return codec::message<TraceFilter>("ze_rpc::TraceFilter", codec::field<0>("trace_id", &TraceFilter::trace_id),
                                     codec::field<1>("request_id", &TraceFilter::request_id),
                                     codec::field<2>("operation_id", &TraceFilter::operation_id));
}

// Either bound may be absent without the other. The bounds need 64 bits: a present-day value such
// as 1700000000000 ms is far beyond the 32-bit maximum of 4294967295.
struct TimeWindow {
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};
constexpr auto schema_of(codec::Tag<TimeWindow>) {
  return codec::message<TimeWindow>("ze_rpc::TimeWindow", codec::field<0>("since", &TimeWindow::since),
                                    codec::field<1>("until", &TimeWindow::until));
}

struct QueryFields {
  TraceFilter filter;
  TimeWindow window;
  // Not optional, unlike the ids and time bounds, so 0 cannot be told apart from a limit that was
  // left unset.
  std::uint32_t limit = 0;
  friend bool operator==(const QueryFields&, const QueryFields&) = default;
};
// Builds the schema for the concrete request `R`, so two requests share slots 0 to 2 yet keep
// their own types and names. The members are inherited, so `&R::filter` has the type `TraceFilter
// QueryFields::*`, not a pointer to a member of `R`.
template <class R>
constexpr auto query_schema(std::string_view full_name) {
  return codec::message<R>(full_name, codec::field<0>("filter", &R::filter), codec::field<1>("window", &R::window),
                           codec::field<2>("limit", &R::limit));
}

namespace ops::observability::query_logs {
// Equality comes from the base operator, which is enough while nothing is added here; a field
// added to this struct would be ignored by `==` until the struct defaults its own.
struct Request : QueryFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return query_schema<Request>("ze_rpc::ops::observability::query_logs::Request");
}
}  // namespace ops::observability::query_logs

namespace types::observability {
struct QueryLogsResponse {
  std::vector<LogEntry> entries;
  friend bool operator==(const QueryLogsResponse&, const QueryLogsResponse&) = default;
};
constexpr auto schema_of(codec::Tag<QueryLogsResponse>) {
  return codec::message<QueryLogsResponse>("ze_rpc::types::observability::QueryLogsResponse",
                                           codec::field<0>("entries", &QueryLogsResponse::entries));
}
}  // namespace types::observability

namespace ops::observability::search_traces {
// Same layout as the log query but an unrelated type, so `schema_of` picks the overload that
// carries this operation's name.
struct Request : QueryFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return query_schema<Request>("ze_rpc::ops::observability::search_traces::Request");
}
}  // namespace ops::observability::search_traces

namespace types::observability {
struct SearchTracesResponse {
  std::vector<TraceSummary> traces;
  friend bool operator==(const SearchTracesResponse&, const SearchTracesResponse&) = default;
};
constexpr auto schema_of(codec::Tag<SearchTracesResponse>) {
  return codec::message<SearchTracesResponse>("ze_rpc::types::observability::SearchTracesResponse",
                                              codec::field<0>("traces", &SearchTracesResponse::traces));
}
}  // namespace types::observability

namespace ops::observability::trace_span_tree {
struct Request {
  // Required here, while the same id in `TraceFilter` is optional.
  std::string trace_id;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::observability::trace_span_tree::Request",
                                 codec::field<0>("trace_id", &Request::trace_id));
}
}  // namespace ops::observability::trace_span_tree

namespace types::observability {
// One trace expanded: `roots` from the span store, or `events` from a
// node's journal, as `source` says.
struct GetTraceSpanTreeResponse {
  std::string trace_id;
  std::vector<TraceSpanNode> roots;
  // This initial value and the fallback given for slot 2 in the schema have to change together, or
  // a fresh reply and a decoded one that lacks the slot would disagree.
  TraceSource source = TraceSource::clickhouse;
  std::vector<TraceEvent> events;
  std::vector<TraceFanoutWarning> fanout_warnings;
  friend bool operator==(const GetTraceSpanTreeResponse&, const GetTraceSpanTreeResponse&) = default;
};
// Slots 2 to 4 are defaulted: a reply carrying only `trace_id` and `roots` decodes with `source`
// as `clickhouse` and with empty `events` and `fanout_warnings`. Slots 0 and 1 have no such
// fallback.
constexpr auto schema_of(codec::Tag<GetTraceSpanTreeResponse>) {
  using R = GetTraceSpanTreeResponse;
  return codec::message<R>("ze_rpc::types::observability::GetTraceSpanTreeResponse",
                           codec::field<0>("trace_id", &R::trace_id),
                           codec::field<1>("roots", &R::roots),
                           codec::defaulted<2>("source", &R::source, TraceSource::clickhouse),
                           codec::defaulted<3>("events", &R::events),
                           codec::defaulted<4>("fanout_warnings", &R::fanout_warnings));
}
}  // namespace types::observability

}  // namespace ze::rpc
