// MachineProgress: One step of a long-running machine operation, or its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"
#include "binding/records/machine_info.h"
#include "binding/records/machine_readiness.h"

namespace ze::binding {

struct MachineProgress {
  std::string kind{};
  std::string message{};
  bool finished{};
  std::optional<rpc::Vm> machine{};
  std::optional<std::string> error{};
  std::optional<bool> deduplicated{};
  std::optional<MachineReadiness> readiness{};
  std::optional<std::int64_t> step_id{};
  std::optional<std::string> machine_id{};
  std::optional<std::string> node{};
  std::optional<std::string> region{};
  std::optional<std::int64_t> done{};
  std::optional<std::int64_t> total{};
  std::optional<std::int64_t> elapsed_ms{};
  std::optional<std::int64_t> file_count{};
  std::optional<std::int64_t> block_count{};
  std::optional<std::int64_t> total_bytes{};
  std::optional<bool> from_cache{};
  std::optional<std::int64_t> item_count{};
  std::optional<bool> cached{};
  std::optional<std::string> cache_reason{};
  std::optional<std::int64_t> new_chunks{};
  std::optional<std::int64_t> committed_at{};
  std::optional<std::string> phase{};
  std::optional<std::string> stdout_{};
  std::optional<std::string> stderr_{};
};

template <>
struct RecordTraits<MachineProgress> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
