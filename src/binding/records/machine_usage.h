// MachineUsage: A machine's resource usage as a RATE, from the account-wide sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct MachineUsage {
  std::string machine_id{};
  double cpu_percent{};
  std::int64_t memory_bytes{};
  std::int64_t memory_limit_bytes{};
  double io_read_bytes_per_sec{};
  double io_write_bytes_per_sec{};
  double net_rx_bytes_per_sec{};
  double net_tx_bytes_per_sec{};
  std::int64_t collected_at{};
};

template <>
struct RecordTraits<MachineUsage> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
