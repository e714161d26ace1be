// Volume, VolumeSnapshot: persistent disks and captures of their disk state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "rpc_types/volumes.h"

namespace ze::binding {

struct Volume {
  std::string id;  // UUID text
  std::string name;
  std::optional<std::string> machine_id;  // UUID text; none when unattached
  std::int64_t size_bytes = 0;            // clamped at the signed maximum
  std::int64_t created_at = 0;            // ms since the epoch
  std::int64_t updated_at = 0;            // ms since the epoch
};

struct VolumeSnapshot {
  std::string id;         // UUID text
  std::string volume_id;  // UUID text
  std::string name;
  std::int64_t created_at = 0;  // ms since the epoch
};

template <>
struct RecordTraits<Volume> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<VolumeSnapshot> {
  static const RecordClass& record_class();
};

// The platform's values as records (lists in the order received); the
// manifest timestamps are not carried. Pure; any thread.
Volume volume_from_core(rpc::Volume&& volume);
std::vector<Volume> volumes_from_core(std::vector<rpc::Volume>&& volumes);
std::vector<VolumeSnapshot> volume_snapshots_from_core(std::vector<rpc::Snapshot>&& snapshots);

}  // namespace ze::binding
