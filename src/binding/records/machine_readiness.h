// MachineReadiness: How a create's readiness wait ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct MachineReadiness {
  ReadinessState state{};
  std::optional<std::string> ready_at{};
  std::optional<std::int64_t> waited_ms{};
  std::optional<std::string> detail{};
};

template <>
struct RecordTraits<MachineReadiness> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
