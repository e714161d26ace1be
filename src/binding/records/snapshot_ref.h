// SnapshotRef: A snapshot just captured, and the machine it was taken from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"
#include "binding/records/machine_info.h"

namespace ze::binding {

struct SnapshotRef {
  std::string snapshot_id{};
  rpc::Vm machine{};
};

template <>
struct RecordTraits<SnapshotRef> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
