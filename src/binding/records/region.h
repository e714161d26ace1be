// Region: a region a machine can be placed in, as Python sees the
// platform's rpc::Region. A record built by a caller keeps its texts as
// given; only the platform's own regions are known to be slugs.
#pragma once

#include "binding/values.h"
#include "rpc_types/region.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Region> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
