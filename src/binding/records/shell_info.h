// ShellInfo: one shell session running on a machine, as Python sees the
// guest's rpc::SessionInfo.
#pragma once

#include "binding/values.h"
#include "rpc_types/session/shell.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::SessionInfo> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
