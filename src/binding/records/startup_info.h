// StartupInfo: how long a machine's last start took, stage by stage, as
// Python sees the platform's rpc::StartupInfo (its stages flattened in).
#pragma once

#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::StartupInfo> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
