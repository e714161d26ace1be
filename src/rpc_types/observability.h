// What the replies of the platform's trace and log queries carry: trace
// summaries, span trees, journal records and log lines. The queries and
// their replies sit in `ops/observability.h`.
//
// Plain values the platform writes and we only read. `TraceSpanNode` holds
// its own children, so a decoded tree is as deep as the peer made it (the
// decode's nesting limit bounds it); code that walks one should keep its
// own stack rather than recurse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// One key and value of a span, a journal record or a log line.
struct Attribute {
  std::string key;
  std::string value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};
constexpr auto schema_of(codec::Tag<Attribute>) {
  return codec::message<Attribute>("ze_rpc::Attribute",
                                   codec::field<0>("key", &Attribute::key),
                                   codec::field<1>("value", &Attribute::value));
}

// One trace as a search result.
struct TraceSummary {
  std::string trace_id;
  std::optional<std::string> root_span_name;
  std::vector<std::string> service_names;
  std::int64_t started_at = 0;   // ms since the epoch
  std::int64_t ended_at = 0;     // ms since the epoch
  std::uint64_t duration_ms = 0;
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  std::uint32_t span_count = 0;
  friend bool operator==(const TraceSummary&, const TraceSummary&) = default;
};
constexpr auto schema_of(codec::Tag<TraceSummary>) {
  return codec::message<TraceSummary>("ze_rpc::TraceSummary",
                                      codec::field<0>("trace_id", &TraceSummary::trace_id),
                                      codec::field<1>("root_span_name", &TraceSummary::root_span_name),
                                      codec::field<2>("service_names", &TraceSummary::service_names),
                                      codec::field<3>("started_at", &TraceSummary::started_at),
                                      codec::field<4>("ended_at", &TraceSummary::ended_at),
                                      codec::field<5>("duration_ms", &TraceSummary::duration_ms),
                                      codec::field<6>("request_id", &TraceSummary::request_id),
                                      codec::field<7>("operation_id", &TraceSummary::operation_id),
                                      codec::field<8>("span_count", &TraceSummary::span_count));
}

// Where an expanded trace was read from: the span store gives a tree of
// spans, a node's journal only a flat list of records.
enum class TraceSource : std::uint32_t { clickhouse = 0, journald = 1 };
constexpr auto schema_of(codec::Tag<TraceSource>) {
  return codec::unit_enum<TraceSource>("ze_rpc::TraceSource", codec::kStrict,
                                       codec::unit<TraceSource::clickhouse>("ClickHouse"),
                                       codec::unit<TraceSource::journald>("Journald"));
}
// "clickhouse" or "journald", as callers see the source.
std::string_view to_string(TraceSource source);

// One span with the spans below it.
struct TraceSpanNode {
  std::string span_id;
  std::optional<std::string> parent_span_id;  // absent on a root span
  std::string span_name;
  std::string span_kind;
  std::string service_name;
  std::int64_t started_at = 0;   // ms since the epoch
  std::uint64_t duration_ns = 0;  // nanoseconds: sub-millisecond spans are common
  std::string status_code;
  std::optional<std::string> status_message;
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  std::vector<Attribute> span_attributes;
  std::vector<Attribute> resource_attributes;
  std::vector<TraceSpanNode> children;
  friend bool operator==(const TraceSpanNode&, const TraceSpanNode&) = default;
};
constexpr auto schema_of(codec::Tag<TraceSpanNode>) {
  using N = TraceSpanNode;
  return codec::message<N>("ze_rpc::TraceSpanNode",
                           codec::field<0>("span_id", &N::span_id),
                           codec::field<1>("parent_span_id", &N::parent_span_id),
                           codec::field<2>("span_name", &N::span_name),
                           codec::field<3>("span_kind", &N::span_kind),
                           codec::field<4>("service_name", &N::service_name),
                           codec::field<5>("started_at", &N::started_at),
                           codec::field<6>("duration_ns", &N::duration_ns),
                           codec::field<7>("status_code", &N::status_code),
                           codec::field<8>("status_message", &N::status_message),
                           codec::field<9>("request_id", &N::request_id),
                           codec::field<10>("operation_id", &N::operation_id),
                           codec::field<11>("span_attributes", &N::span_attributes),
                           codec::field<12>("resource_attributes", &N::resource_attributes),
                           codec::field<13>("children", &N::children));
}

// One journal record of a trace: the flat fallback of a node without a
// span store.
struct TraceEvent {
  std::int64_t timestamp = 0;  // ms since the epoch
  std::string unit;
  std::optional<std::string> span_name;
  std::optional<std::string> severity;
  std::string message;
  std::vector<Attribute> fields;
  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};
constexpr auto schema_of(codec::Tag<TraceEvent>) {
  return codec::message<TraceEvent>("ze_rpc::TraceEvent",
                                    codec::field<0>("timestamp", &TraceEvent::timestamp),
                                    codec::field<1>("unit", &TraceEvent::unit),
                                    codec::field<2>("span_name", &TraceEvent::span_name),
                                    codec::field<3>("severity", &TraceEvent::severity),
                                    codec::field<4>("message", &TraceEvent::message),
                                    codec::field<5>("fields", &TraceEvent::fields));
}

// A node whose journal could not be read in full, so a partial trace shows
// as partial.
struct TraceFanoutWarning {
  std::string hostname;
  std::string detail;
  friend bool operator==(const TraceFanoutWarning&, const TraceFanoutWarning&) = default;
};
constexpr auto schema_of(codec::Tag<TraceFanoutWarning>) {
  return codec::message<TraceFanoutWarning>("ze_rpc::TraceFanoutWarning",
                                            codec::field<0>("hostname", &TraceFanoutWarning::hostname),
                                            codec::field<1>("detail", &TraceFanoutWarning::detail));
}

namespace types::observability {

// One platform log line (not a machine's own output, which is the machine
// log's `LogEntry`); errors report it as "LogEntry".
struct LogEntry {
  std::int64_t timestamp = 0;  // ms since the epoch
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<std::string> severity_text;
  std::string service_name;
  std::string body;
  std::optional<std::string> event_name;
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  std::vector<Attribute> attributes;
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};
constexpr auto schema_of(codec::Tag<LogEntry>) {
  return codec::message<LogEntry>("ze_rpc::types::observability::LogEntry",
                                  codec::field<0>("timestamp", &LogEntry::timestamp),
                                  codec::field<1>("trace_id", &LogEntry::trace_id),
                                  codec::field<2>("span_id", &LogEntry::span_id),
                                  codec::field<3>("severity_text", &LogEntry::severity_text),
                                  codec::field<4>("service_name", &LogEntry::service_name),
                                  codec::field<5>("body", &LogEntry::body),
                                  codec::field<6>("event_name", &LogEntry::event_name),
                                  codec::field<7>("request_id", &LogEntry::request_id),
                                  codec::field<8>("operation_id", &LogEntry::operation_id),
                                  codec::field<9>("attributes", &LogEntry::attributes));
}

}  // namespace types::observability

using TraceLogEntry = types::observability::LogEntry;

}  // namespace ze::rpc
