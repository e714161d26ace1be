#include "binding/records/log_entry.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kLogEntryFields[] = {
    field<&LogEntry::timestamp>("timestamp", "When the line was captured (Unix epoch milliseconds)."),
    field<&LogEntry::stream>("stream", "Which capture the line came from."),
    field<&LogEntry::message>("message", "The line, without its line break."),
};

constexpr RecordClass kLogEntryRecord{"LogEntry", "One line of a machine's output.", kLogEntryFields,
                                    record_ops<LogEntry>(), &kLogEntryClass};

}  // namespace

ClassDef kLogEntryClass = record_class_def<&kLogEntryRecord>();

const RecordClass& RecordTraits<LogEntry>::record_class() { return kLogEntryRecord; }

}  // namespace ze::binding
