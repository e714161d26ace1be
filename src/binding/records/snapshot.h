// Snapshot: A point-in-time capture of a machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct Snapshot {
  std::string id{};
  std::string machine_id{};
  std::optional<std::string> parent_id{};
  SnapshotStatus status{};
  std::int64_t memory_mib{};
  std::int64_t created_at{};
};

template <>
struct RecordTraits<Snapshot> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
