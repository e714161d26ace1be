/*
 * Gives Python the platform's traces and log lines through seven record types. Each has a constant
 * field table and a descriptor, and the build_class and record_class functions at the end hand
 * those descriptors out. TraceDetail is the container: it carries spans, events and warnings, and
 * its `source` tells which of the first two to read. Attribute is the small key/value record for
 * the structured data on spans, events and log lines.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <string>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// The store's name as callers know it, one word ("clickhouse").
std::string source_text(rpc::TraceSource source) { return std::string(rpc::to_string(source)); }

// Shared by the summary, span and log line tables, so the wording has to suit all three.
constexpr const char* kRequestId = "The API request it belongs to, if any.";
// Used by the same three tables as kRequestId; a change here shows in each of their docstrings.
constexpr const char* kOperationId = "The long-running operation it belongs to, if any.";

// A value is text whatever it stood for at the source, so a caller that wants a number must parse
// it.
constexpr RecordField kAttributeFields[] = {
    from<&rpc::Attribute::key>("key", "The attribute name."),
    from<&rpc::Attribute::value>("value", "Its value, rendered as text."),
};
constexpr RecordClass kAttributeRecord{"One key/value on a span, an event, or a log line.",
                                       kAttributeFields, record_ops<rpc::Attribute>(), &kAttributeClass};

// The duration and the span count are bound with std::int64_t as their Python-facing type. The
// duration is read from its own member and is not worked out here from the start and end times.
constexpr RecordField kTraceSummaryFields[] = {
    from<&rpc::TraceSummary::trace_id>("trace_id", "The trace id, which is what `trace(..)` expands."),
    from<&rpc::TraceSummary::root_span_name>("root_span_name", "The name of the outermost span, when there is one."),
    from<&rpc::TraceSummary::service_names>("service_names", "Every service the trace touched."),
    from<&rpc::TraceSummary::started_at>("started_at", "When the trace started (Unix epoch milliseconds)."),
    from<&rpc::TraceSummary::ended_at>("ended_at", "When it finished."),
    from<&rpc::TraceSummary::duration_ms, std::int64_t>("duration_ms", "How long it took."),
    from<&rpc::TraceSummary::request_id>("request_id", kRequestId),
    from<&rpc::TraceSummary::operation_id>("operation_id", kOperationId),
    from<&rpc::TraceSummary::span_count, std::int64_t>("span_count", "How many spans it contains."),
};
// A summary holds no spans, only their count; its `trace_id` is the key for fetching the detail.
constexpr RecordClass kTraceSummaryRecord{"One trace, as a search result.", kTraceSummaryFields,
                                          record_ops<rpc::TraceSummary>(), &kTraceSummaryClass};

// Spans are bound from the core's SpanRow and not from an rpc type, as the other leaf records here
// are. Take care with units when comparing with a summary: `started_at` is in milliseconds in
// both, but a span's duration is in nanoseconds. A span of 250 microseconds reads as 250000 here
// and would be 0 in whole milliseconds.
constexpr RecordField kTraceSpanFields[] = {
    from<&core::observability::SpanRow::span_id>("span_id", "This span's id."),
    from<&core::observability::SpanRow::parent_span_id>("parent_span_id", "Its parent's id. Absent on a root span."),
    from<&core::observability::SpanRow::depth>("depth",
                                               "How deep it sits: 0 for a root, 1 for its children, and so on."),
    from<&core::observability::SpanRow::name>("name", "The span's name."),
    from<&core::observability::SpanRow::kind>("kind", "Its kind, e.g. `server`, `client`, `internal`."),
    from<&core::observability::SpanRow::service_name>("service_name", "The service that emitted it."),
    from<&core::observability::SpanRow::started_at>("started_at", "When it started (Unix epoch milliseconds)."),
    from<&core::observability::SpanRow::duration_ns>("duration_ns",
                                                     "How long it took, in nanoseconds.\n"
                                                     "Nanoseconds rather than milliseconds: a span shorter than a\n"
                                                     "millisecond, the common case, would otherwise read as zero."),
    from<&core::observability::SpanRow::status_code>("status_code", "Its status, e.g. `ok` or `error`."),
    from<&core::observability::SpanRow::status_message>("status_message", "Why it failed, when it did."),
    from<&core::observability::SpanRow::request_id>("request_id", kRequestId),
    from<&core::observability::SpanRow::operation_id>("operation_id", kOperationId),
    from<&core::observability::SpanRow::attributes>("attributes", "Attributes set on the span itself."),
};
// Rows are flat and hold no children. The tree lives in `depth`, `parent_span_id` and the order of
// the rows, so sorting a list of spans by time loses the pre-order that the `depth` values rely
// on.
constexpr RecordClass kTraceSpanRecord{"One span in a trace.", kTraceSpanFields,
                                       record_ops<core::observability::SpanRow>(), &kTraceSpanClass};

// `span_name` is only a name and there is no span id in this record, so an event cannot be tied to
// one certain span when two spans share a name.
constexpr RecordField kTraceEventFields[] = {
    from<&rpc::TraceEvent::timestamp>("timestamp", "When it was written (Unix epoch milliseconds)."),
    from<&rpc::TraceEvent::unit>("unit", "The systemd unit that wrote it."),
    from<&rpc::TraceEvent::span_name>("span_name", "The span it was written inside, when it was."),
    from<&rpc::TraceEvent::severity>("severity", "Severity, derived from the journal priority."),
    from<&rpc::TraceEvent::message>("message", "The line itself."),
    from<&rpc::TraceEvent::fields>("fields", "Remaining structured fields."),
};
// These records fill `TraceDetail.events`. Platform log lines have their own type below, with a
// span id and an event name that this one lacks.
constexpr RecordClass kTraceEventRecord{"One journald record correlated to a trace, in the flat fallback.",
                                        kTraceEventFields, record_ops<rpc::TraceEvent>(), &kTraceEventClass};

// One warning stands for one node, and `detail` is text for a person to read, not a code to branch
// on.
constexpr RecordField kTraceWarningFields[] = {
    from<&rpc::TraceFanoutWarning::hostname>("hostname", "The node."),
    from<&rpc::TraceFanoutWarning::detail>("detail", "What went wrong: a timeout, an RPC failure, truncation."),
};
// Warnings travel beside the events in the same result, so a caller can show what did arrive and
// still say that it is incomplete.
constexpr RecordClass kTraceWarningRecord{"A node whose journal could not be fully read, so that a partial trace\n"
    "is visibly partial rather than silently short.",
    kTraceWarningFields, record_ops<rpc::TraceFanoutWarning>(), &kTraceWarningClass};

// `source` is an enum in the core and passes through source_text, so Python compares it with a
// plain string. Spans, events and warnings are bound as they stand, and their elements show up as
// the record types described above.
constexpr RecordField kTraceDetailFields[] = {
    from<&core::observability::TraceView::trace_id>("trace_id", "The trace this describes."),
    from<&core::observability::TraceView::source, &source_text>("source", "`clickhouse` or `journald`; see above."),
    from<&core::observability::TraceView::spans>("spans",
                                                 "The span tree, flattened pre-order. Empty on the journald path."),
    from<&core::observability::TraceView::events>("events", "Flat journald records. Empty on the ClickHouse path."),
    from<&core::observability::TraceView::warnings>("warnings", "Nodes the journald fan-out could not fully read."),
};
// As an example of the pre-order rule, take rows with depths 0, 1, 2, 1. The third row belongs to
// the second, while the fourth belongs to the first, which is the nearest earlier row at depth 0.
// A renderer can therefore indent by `depth` in one pass without building a tree.
constexpr RecordClass kTraceDetailRecord{"One trace, expanded.\n\n"
    "Read `source` before rendering. \"clickhouse\" means the trace came\n"
    "from the platform's span store: `spans` holds it and `events` is\n"
    "empty. \"journald\" means the opposite: the node that served it keeps\n"
    "no span store, only a journal carrying trace ids without span or\n"
    "parent ids, so the trace can only be a flat, time-ordered `events`\n"
    "list. Rendering `spans` unconditionally would show an empty tree next\n"
    "to a full log.\n\n"
    "`spans` is the tree in pre-order: each span before its subtree, with\n"
    "its `depth` and its `parent_span_id` as the platform sent it, so the\n"
    "parent of a row is the nearest earlier row one level up.",
    kTraceDetailFields, record_ops<core::observability::TraceView>(), &kTraceDetailClass};

// The member severity_text is published as `severity`, the same name TraceEvent uses, but the two
// differ in origin: this one is the producer's own word, the other comes from the journal
// priority.
constexpr RecordField kPlatformLogFields[] = {
    from<&rpc::TraceLogEntry::timestamp>("timestamp", "When it was emitted (Unix epoch milliseconds)."),
    from<&rpc::TraceLogEntry::trace_id>("trace_id", "The trace it belongs to, if any."),
    from<&rpc::TraceLogEntry::span_id>("span_id", "The span it was emitted inside, if any."),
    from<&rpc::TraceLogEntry::severity_text>("severity", "Severity as the producer set it."),
    from<&rpc::TraceLogEntry::service_name>("service_name", "The service that emitted it."),
    from<&rpc::TraceLogEntry::body>("body", "The line itself."),
    from<&rpc::TraceLogEntry::event_name>("event_name", "The structured event name, when the line is one."),
    from<&rpc::TraceLogEntry::request_id>("request_id", kRequestId),
    from<&rpc::TraceLogEntry::operation_id>("operation_id", kOperationId),
    from<&rpc::TraceLogEntry::attributes>("attributes", "Remaining structured fields."),
};
// The three ids are separate fields, each of which may be missing, so a line found by its request
// need not name a trace.
constexpr RecordClass kPlatformLogRecord{"One platform log line.\n\n"
    "Platform logs are found by a correlation id (trace, request or\n"
    "operation). A machine's own output is `Machine.logs()`, a different\n"
    "stream with a different retention.",
    kPlatformLogFields, record_ops<rpc::TraceLogEntry>(), &kPlatformLogClass};

}  // namespace

// Each specialization passes the address of its own descriptor as a template argument, so
// record_type is instantiated once per class and the classes do not share an instance. A new
// record needs a table, a descriptor, a ClassId with its build_class, and a RecordTraits entry.
template <>
PyObject* build_class<ClassId::Attribute>() {
  return record_type<&kAttributeRecord>();
}
template <>
PyObject* build_class<ClassId::TraceSummary>() {
  return record_type<&kTraceSummaryRecord>();
}
template <>
PyObject* build_class<ClassId::TraceSpan>() {
  return record_type<&kTraceSpanRecord>();
}
template <>
PyObject* build_class<ClassId::TraceEvent>() {
  return record_type<&kTraceEventRecord>();
}
template <>
PyObject* build_class<ClassId::TraceWarning>() {
  return record_type<&kTraceWarningRecord>();
}
template <>
PyObject* build_class<ClassId::TraceDetail>() {
  return record_type<&kTraceDetailRecord>();
}
template <>
PyObject* build_class<ClassId::PlatformLog>() {
  return record_type<&kPlatformLogRecord>();
}

// These lookups go from the C++ type to its descriptor, the other way in from ClassId. The pairing
// must match the one above: the type named here has to be the type given to record_ops in the
// descriptor returned.
const RecordClass& RecordTraits<rpc::Attribute>::record_class() { return kAttributeRecord; }
const RecordClass& RecordTraits<rpc::TraceSummary>::record_class() { return kTraceSummaryRecord; }
const RecordClass& RecordTraits<core::observability::SpanRow>::record_class() { return kTraceSpanRecord; }
const RecordClass& RecordTraits<rpc::TraceEvent>::record_class() { return kTraceEventRecord; }
const RecordClass& RecordTraits<rpc::TraceFanoutWarning>::record_class() { return kTraceWarningRecord; }
const RecordClass& RecordTraits<core::observability::TraceView>::record_class() { return kTraceDetailRecord; }
const RecordClass& RecordTraits<rpc::TraceLogEntry>::record_class() { return kPlatformLogRecord; }

}  // namespace ze::binding
