// StartedMigration, Migration: a machine's move between nodes, as Python
// sees the platform's "vm.vcs.migrate" reply and rpc::MigrationVm.
#pragma once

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

}  // namespace ze::binding
