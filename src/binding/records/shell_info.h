// ShellInfo: one shell session on a machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/values.h"
#include "rpc_types/session/shell.h"

namespace ze::binding {

struct ShellInfo {
  std::uint32_t id = 0;
  std::vector<std::string> command{};
  bool attached = false;
  bool exited = false;
};

template <>
struct RecordTraits<ShellInfo> {
  static const RecordClass& record_class();
};

std::vector<ShellInfo> shell_infos_from_core(std::vector<rpc::SessionInfo> sessions);

}  // namespace ze::binding
