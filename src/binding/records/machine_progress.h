// MachineProgress: one step of a long-running machine operation, or its
// result, as Python sees the core's core::machines::ProgressFrame (its
// update's fields flattened in).
#pragma once

#include "binding/records/machine_info.h"
#include "binding/records/machine_readiness.h"
#include "binding/values.h"
#include "sdk_core/machines/progress_streams.h"

namespace ze::binding {

template <>
struct RecordTraits<core::machines::ProgressFrame> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
