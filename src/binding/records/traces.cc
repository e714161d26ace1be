#include "binding/records/traces.h"

#include <cstdint>
#include <string>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// The store's name as callers know it, one word ("clickhouse").
std::string source_text(rpc::TraceSource source) { return std::string(rpc::to_string(source)); }

constexpr const char* kRequestId = "The API request it belongs to, if any.";
constexpr const char* kOperationId = "The long-running operation it belongs to, if any.";

constexpr RecordField kAttributeFields[] = {
    field<&Attribute::key>("key", "The attribute name."),
    field<&Attribute::value>("value", "Its value, rendered as text."),
};
constexpr RecordClass kAttributeRecord{"One key/value on a span, an event, or a log line.",
                                       kAttributeFields, record_ops<Attribute>(), &kAttributeClass};

constexpr RecordField kTraceSummaryFields[] = {
    from<&TraceSummary::trace_id>("trace_id", "The trace id, which is what `trace(..)` expands."),
    from<&TraceSummary::root_span_name>("root_span_name", "The name of the outermost span, when there is one."),
    from<&TraceSummary::service_names>("service_names", "Every service the trace touched."),
    from<&TraceSummary::started_at>("started_at", "When the trace started (Unix epoch milliseconds)."),
    from<&TraceSummary::ended_at>("ended_at", "When it finished."),
    from<&TraceSummary::duration_ms, std::int64_t>("duration_ms", "How long it took."),
    from<&TraceSummary::request_id>("request_id", kRequestId),
    from<&TraceSummary::operation_id>("operation_id", kOperationId),
    from<&TraceSummary::span_count, std::int64_t>("span_count", "How many spans it contains."),
};
constexpr RecordClass kTraceSummaryRecord{"One trace, as a search result.", kTraceSummaryFields,
                                          record_ops<TraceSummary>(), &kTraceSummaryClass};

constexpr RecordField kTraceSpanFields[] = {
    field<&TraceSpan::span_id>("span_id", "This span's id."),
    field<&TraceSpan::parent_span_id>("parent_span_id", "Its parent's id. Absent on a root span."),
    field<&TraceSpan::depth>("depth", "How deep it sits: 0 for a root, 1 for its children, and so on."),
    field<&TraceSpan::name>("name", "The span's name."),
    field<&TraceSpan::kind>("kind", "Its kind, e.g. `server`, `client`, `internal`."),
    field<&TraceSpan::service_name>("service_name", "The service that emitted it."),
    field<&TraceSpan::started_at>("started_at", "When it started (Unix epoch milliseconds)."),
    field<&TraceSpan::duration_ns>("duration_ns",
                                   "How long it took, in nanoseconds.\n"
                                   "Nanoseconds rather than milliseconds: a span shorter than a\n"
                                   "millisecond, the common case, would otherwise read as zero."),
    field<&TraceSpan::status_code>("status_code", "Its status, e.g. `ok` or `error`."),
    field<&TraceSpan::status_message>("status_message", "Why it failed, when it did."),
    field<&TraceSpan::request_id>("request_id", kRequestId),
    field<&TraceSpan::operation_id>("operation_id", kOperationId),
    field<&TraceSpan::attributes>("attributes", "Attributes set on the span itself."),
};
constexpr RecordClass kTraceSpanRecord{"One span in a trace.", kTraceSpanFields,
                                       record_ops<TraceSpan>(), &kTraceSpanClass};

constexpr RecordField kTraceEventFields[] = {
    field<&TraceEvent::timestamp>("timestamp", "When it was written (Unix epoch milliseconds)."),
    field<&TraceEvent::unit>("unit", "The systemd unit that wrote it."),
    field<&TraceEvent::span_name>("span_name", "The span it was written inside, when it was."),
    field<&TraceEvent::severity>("severity", "Severity, derived from the journal priority."),
    field<&TraceEvent::message>("message", "The line itself."),
    field<&TraceEvent::fields>("fields", "Remaining structured fields."),
};
constexpr RecordClass kTraceEventRecord{"One journald record correlated to a trace, in the flat fallback.",
                                        kTraceEventFields, record_ops<TraceEvent>(), &kTraceEventClass};

constexpr RecordField kTraceWarningFields[] = {
    field<&TraceWarning::hostname>("hostname", "The node."),
    field<&TraceWarning::detail>("detail", "What went wrong: a timeout, an RPC failure, truncation."),
};
constexpr RecordClass kTraceWarningRecord{"A node whose journal could not be fully read, so that a partial trace\n"
    "is visibly partial rather than silently short.",
    kTraceWarningFields, record_ops<TraceWarning>(), &kTraceWarningClass};

constexpr RecordField kTraceDetailFields[] = {
    from<&TraceDetail::trace_id>("trace_id", "The trace this describes."),
    from<&TraceDetail::source, &source_text>("source", "`clickhouse` or `journald`; see above."),
    from<&TraceDetail::spans>("spans", "The span tree, flattened pre-order. Empty on the journald path."),
    from<&TraceDetail::events>("events", "Flat journald records. Empty on the `clickhouse` path."),
    from<&TraceDetail::warnings>("warnings", "Nodes the journald fan-out could not fully read."),
};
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
    kTraceDetailFields, record_ops<TraceDetail>(), &kTraceDetailClass};

constexpr RecordField kPlatformLogFields[] = {
    field<&PlatformLog::timestamp>("timestamp", "When it was emitted (Unix epoch milliseconds)."),
    field<&PlatformLog::trace_id>("trace_id", "The trace it belongs to, if any."),
    field<&PlatformLog::span_id>("span_id", "The span it was emitted inside, if any."),
    field<&PlatformLog::severity_text>("severity", "Severity as the producer set it."),
    field<&PlatformLog::service_name>("service_name", "The service that emitted it."),
    field<&PlatformLog::body>("body", "The line itself."),
    field<&PlatformLog::event_name>("event_name", "The structured event name, when the line is one."),
    field<&PlatformLog::request_id>("request_id", kRequestId),
    field<&PlatformLog::operation_id>("operation_id", kOperationId),
    field<&PlatformLog::attributes>("attributes", "Remaining structured fields."),
};
constexpr RecordClass kPlatformLogRecord{"One platform log line.\n\n"
    "Platform logs are found by a correlation id (trace, request or\n"
    "operation). A machine's own output is `Machine.logs()`, a different\n"
    "stream with a different retention.",
    kPlatformLogFields, record_ops<PlatformLog>(), &kPlatformLogClass};

}  // namespace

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

const RecordClass& RecordTraits<Attribute>::record_class() { return kAttributeRecord; }
const RecordClass& RecordTraits<TraceSummary>::record_class() { return kTraceSummaryRecord; }
const RecordClass& RecordTraits<TraceSpan>::record_class() { return kTraceSpanRecord; }
const RecordClass& RecordTraits<TraceEvent>::record_class() { return kTraceEventRecord; }
const RecordClass& RecordTraits<TraceWarning>::record_class() { return kTraceWarningRecord; }
const RecordClass& RecordTraits<TraceDetail>::record_class() { return kTraceDetailRecord; }
const RecordClass& RecordTraits<PlatformLog>::record_class() { return kPlatformLogRecord; }

}  // namespace ze::binding
