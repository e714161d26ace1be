// Snapshot: a point-in-time capture of a machine, as Python sees the
// platform's rpc::SnapshotVm (its manifest key and capture progress are not
// shown).
#pragma once

#include "binding/values.h"
#include "rpc_types/vcs.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::SnapshotVm> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
