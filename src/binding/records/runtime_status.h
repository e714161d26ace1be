// RuntimeStatus: What the machine's host sees of its runtime right now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct RuntimeStatus {
  bool present{};
  std::optional<std::string> absence_reason{};
  std::optional<std::string> state{};
  std::optional<std::int64_t> memory_mib{};
  std::optional<bool> guest_rpc_transport_ready{};
  std::optional<bool> virtio_mem_transport_ready{};
  std::optional<std::string> health{};
  std::vector<std::string> issues{};
};

template <>
struct RecordTraits<RuntimeStatus> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
