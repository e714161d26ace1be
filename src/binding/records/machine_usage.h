// MachineUsage: a machine's resource usage as rates, as Python sees the
// platform's rpc::UsageSnapshot.
#pragma once

#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::UsageSnapshot> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
