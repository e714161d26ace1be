// Region: a region a machine can be placed in, as Python sees the
// platform's rpc::Region. A record built by a caller keeps its texts as
// given; only the platform's own regions are known to be slugs.
#pragma once

#include <string>
#include <vector>

#include "binding/values.h"
#include "rpc_types/region.h"

namespace ze::binding {

struct Region {
  std::string id;    // UUID text from the platform; any text when built
  std::string slug;  // a region slug from the platform; any text when built
  std::string display_name;
  std::string status;  // "active", "provisioning", "draining" or "offline", passed on
};

template <>
struct RecordTraits<Region> {
  static const RecordClass& record_class();
};

// The regions of a reply, in its order. Pure; any thread.
std::vector<Region> regions_from_core(std::vector<rpc::Region> regions);

}  // namespace ze::binding
