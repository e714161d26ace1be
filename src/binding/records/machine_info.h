// MachineInfo: a machine as the platform holds it, as Python sees the
// platform's rpc::Vm (the fields a caller acts on; the rest are not shown).
#pragma once

#include "binding/enums.h"
#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Vm> {
  static const RecordClass& record_class();
};

// The three states a caller tells apart: every state on the way up or
// down reads as running.
MachineStatus machine_status(rpc::VmStatus status);

}  // namespace ze::binding
