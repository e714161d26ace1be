// RuntimeStatus: what the machine's host sees of its runtime right now, as
// Python sees the core's flattened core::machines::RuntimeStatusView.
#pragma once

#include "binding/values.h"
#include "sdk_core/machines/telemetry.h"

namespace ze::binding {

template <>
struct RecordTraits<core::machines::RuntimeStatusView> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
