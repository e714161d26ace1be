// LocalEndpoint: A machine address reachable directly from the caller's own network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct LocalEndpoint {
  std::string machine_id{};
  std::string ipv6{};
  std::optional<std::string> ipv4{};
};

template <>
struct RecordTraits<LocalEndpoint> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
