// SwitchProgress: one frame of a system switch in flight, as Python sees
// the core's core::switching::SwitchProgress.
#pragma once

#include "binding/values.h"
#include "sdk_core/switch/switch.h"

namespace ze::binding {

template <>
struct RecordTraits<core::switching::SwitchProgress> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
