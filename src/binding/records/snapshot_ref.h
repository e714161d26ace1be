// SnapshotRef: a snapshot just captured, and the machine it was taken
// from, as Python sees the core's core::branch::SnapshotRef.
#pragma once

#include "binding/records/machine_info.h"
#include "binding/values.h"
#include "sdk_core/machines/branch.h"

namespace ze::binding {

template <>
struct RecordTraits<core::branch::SnapshotRef> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
