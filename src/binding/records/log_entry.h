// LogEntry: one line of a machine's output, as Python sees the
// platform's rpc::LogEntry (its vm_id and position are not shown).
#pragma once

#include "binding/enums.h"
#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::LogEntry> {
  static const RecordClass& record_class();
};

// The capture a line came from; the older wire index 1 reads as the
// workload's.
LogStream log_stream(rpc::VmLogStream stream);

}  // namespace ze::binding
