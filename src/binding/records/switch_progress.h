// SwitchProgress: one frame of a system switch in flight.
#pragma once

#include "binding/values.h"
#include "sdk_core/switch/switch.h"

namespace ze::binding {

using SwitchProgress = core::switching::SwitchProgress;

template <>
struct RecordTraits<core::switching::SwitchProgress> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
