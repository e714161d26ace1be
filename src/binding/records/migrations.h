// StartedMigration, Migration: a machine's move to another node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "binding/values.h"
#include "rpc_types/vcs.h"

namespace ze::binding {

struct StartedMigration {
  std::string id;     // UUID text of the attempt
  std::string phase;  // the starting phase's name
};

struct Migration {
  std::string id;  // UUID text of the attempt
  std::string machine_id;
  std::string source_node_id;
  std::string target_node_id;
  std::string phase;
  std::optional<std::int64_t> pause_us;           // clamped at the signed maximum
  std::optional<std::int64_t> bytes_transferred;  // clamped at the signed maximum
  std::optional<std::string> failure_reason;
  std::int64_t created_at = 0;  // ms since the epoch
};

template <>
struct RecordTraits<StartedMigration> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<Migration> {
  static const RecordClass& record_class();
};

// The platform's values as records; `blackout_us` is not carried. Pure;
// any thread.
StartedMigration started_migration_from_core(const rpc::ops::vm::vcs::migrate::Success& started);
std::optional<Migration> migration_from_core(std::optional<rpc::MigrationVm>&& migration);

}  // namespace ze::binding
