// MachineStatusEvent: A machine's status, at a moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct MachineStatusEvent {
  std::string machine_id{};
  MachineStatus status{};
  std::int64_t timestamp{};
};

template <>
struct RecordTraits<MachineStatusEvent> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
