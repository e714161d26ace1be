// MachineMetrics: a machine's resource usage at a moment, as Python sees
// the platform's rpc::Metrics; its unsigned counters read as signed
// 64-bit values, the maximum where they would not fit.
#pragma once

#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Metrics> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
