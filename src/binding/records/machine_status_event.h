// MachineStatusEvent: a machine's status, at a moment, as Python sees the
// platform's rpc::subscribe::VmStatusEvent.
#pragma once

#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::subscribe::VmStatusEvent> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
