// StartedMigration, Migration: a machine's move between nodes, as Python
// sees the platform's "vm.vcs.migrate" reply and rpc::MigrationVm.
#pragma once

#include <optional>
#include <utility>

#include "binding/values.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/vcs.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::ops::vm::vcs::migrate::Success> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::MigrationVm> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
using StartedMigration = rpc::ops::vm::vcs::migrate::Success;
using Migration = rpc::MigrationVm;
inline StartedMigration started_migration_from_core(const rpc::ops::vm::vcs::migrate::Success& started) {
  return started;
}
inline std::optional<Migration> migration_from_core(std::optional<rpc::MigrationVm>&& migration) {
  return std::move(migration);
}

}  // namespace ze::binding
