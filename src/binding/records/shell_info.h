// ShellInfo: one shell session running on a machine, as Python sees the
// guest's rpc::SessionInfo.
#pragma once

#include <vector>

#include "binding/values.h"
#include "rpc_types/session/shell.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::SessionInfo> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
using ShellInfo = rpc::SessionInfo;
inline std::vector<ShellInfo> shell_infos_from_core(std::vector<rpc::SessionInfo> sessions) { return sessions; }

}  // namespace ze::binding
