// MachineInfo: A machine as the platform holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct MachineInfo {
  std::string id{};
  std::string name{};
  std::string image{};
  MachineStatus status{};
  std::string ipv6{};
  std::optional<std::string> ipv4{};
  std::int64_t memory_mib{};
  std::int64_t cpu_cores{};
  std::optional<std::string> region{};
  bool internet_ingress{};
  bool internet_egress{};
  std::optional<std::string> failure_reason{};
  std::int64_t created_at{};
  std::optional<std::int64_t> started_at{};
  std::optional<std::int64_t> stopped_at{};
};

template <>
struct RecordTraits<MachineInfo> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
