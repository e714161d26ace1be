// ReloadedDaemons: which in-guest daemons a reload restarted, and their
// new PIDs, as Python sees the platform's reply to "vm.reload".
#pragma once

#include "binding/values.h"
#include "rpc_types/ops/vm.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::ops::vm::reload::Success> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
