// ReloadedDaemons: Which in-guest daemons a reload restarted, and their new PIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct ReloadedDaemons {
  std::optional<std::int64_t> ze_vm_guest_pid{};
  std::optional<std::int64_t> ze_console_pid{};
  std::optional<std::int64_t> ze_agent_pid{};
};

template <>
struct RecordTraits<ReloadedDaemons> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
