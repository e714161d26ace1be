/*
 * Describes one rpc::LogEntry to Python, reading the timestamp and message as they are and passing
 * the stream through log_stream, which maps the wire enum to the binding's own.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {

LogStream log_stream(rpc::VmLogStream stream) {
  // Any value without a case of its own reads as workload, so a stream added to the wire enum
  // shows up there until it gets a case here.
  switch (stream) {
    case rpc::VmLogStream::kernel: return LogStream::kernel;
    case rpc::VmLogStream::platform: return LogStream::platform;
    case rpc::VmLogStream::diagnostic: return LogStream::diagnostic;
    default: return LogStream::workload;  // 3, and the older 1
  }
}

namespace {

constexpr RecordField kLogEntryFields[] = {
    from<&rpc::LogEntry::timestamp>("timestamp", "When the line was captured (Unix epoch milliseconds)."),
    from<&rpc::LogEntry::stream, &log_stream>("stream", "Which capture the line came from."),
    from<&rpc::LogEntry::message>("message", "The line, without its line break."),
};

constexpr RecordClass kLogEntryRecord{"One line of a machine's output.", kLogEntryFields,
                                    record_ops<rpc::LogEntry>(), &kLogEntryClass};

}  // namespace

template <>
PyObject* build_class<ClassId::LogEntry>() {
  return record_type<&kLogEntryRecord>();
}

const RecordClass& RecordTraits<rpc::LogEntry>::record_class() { return kLogEntryRecord; }

}  // namespace ze::binding
