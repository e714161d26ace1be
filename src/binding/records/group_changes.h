// GroupChanges: What applying a machine's groups changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct GroupChanges {
  std::vector<std::string> added{};
  std::vector<std::string> removed{};
};

template <>
struct RecordTraits<GroupChanges> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
