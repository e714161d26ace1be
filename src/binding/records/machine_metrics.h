// MachineMetrics: A machine's resource usage, at a moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct MachineMetrics {
  std::string machine_id{};
  double cpu_percent{};
  std::int64_t memory_bytes{};
  std::int64_t memory_limit_bytes{};
  double memory_percent{};
  std::int64_t io_read_bytes{};
  std::int64_t io_write_bytes{};
  std::int64_t network_rx_bytes{};
  std::int64_t network_tx_bytes{};
  std::int64_t uptime_secs{};
  std::int64_t collected_at{};
};

template <>
struct RecordTraits<MachineMetrics> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
