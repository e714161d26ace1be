// Volume, VolumeSnapshot: the account's persistent disks and their
// snapshots, as Python sees the platform's rpc::Volume and rpc::Snapshot.
#pragma once

#include "binding/values.h"
#include "rpc_types/volumes.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Volume> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::Snapshot> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
