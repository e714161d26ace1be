// MachineReadiness: how a create's readiness wait ended, as Python sees
// the platform's rpc::Readiness (one field per variant's payload).
#pragma once

#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Readiness> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
