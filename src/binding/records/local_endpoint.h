// LocalEndpoint: a machine address reachable directly from the caller's
// own network, as Python sees the platform's rpc::LocalVmEndpoint.
#pragma once

#include "binding/values.h"
#include "rpc_types/machine.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::LocalVmEndpoint> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
