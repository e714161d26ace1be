// Region: a region a machine can be placed in.
#pragma once

#include <string>
#include <vector>

#include "binding/values.h"
#include "sdk_core/regions.h"

namespace ze::binding {

struct Region {
  std::string id;            // UUID text, 36 lower-case characters
  std::string slug;          // "us-west-1"
  std::string display_name;
  std::string status;        // as the platform sends it
};

template <>
struct RecordTraits<Region> {
  static const RecordClass& record_class();
};

// The platform's regions as records, in the order received. Pure; any
// thread.
std::vector<Region> regions_from_core(std::vector<core::Region> regions);

}  // namespace ze::binding
