// GroupChanges: what applying a machine's groups changed, as Python sees
// the core's core::machines::GroupChanges.
#pragma once

#include "binding/values.h"
#include "sdk_core/machines/telemetry.h"

namespace ze::binding {

template <>
struct RecordTraits<core::machines::GroupChanges> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
