// Region: a region a machine can be placed in (the platform's rpc::Region).
#pragma once

#include "binding/values.h"
#include "rpc_types/region.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Region> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
