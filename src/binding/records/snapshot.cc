/*
 * Gives Python its view of a captured machine. A constant table ties members of rpc::SnapshotVm to
 * Python names and docstrings, kSnapshotRecord joins that table to the record's operations and
 * class slot, and both build_class and record_class hand out this one descriptor.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "sdk_core/machines/branch.h"

namespace ze::binding {
namespace {

// Python names need not match the members: vm_id reads as machine_id and created_at_millis as
// created_at. Status passes through snapshot_status first, so Python gets that function's result
// and not the raw member.
constexpr RecordField kSnapshotFields[] = {
    from<&rpc::SnapshotVm::id>("id", "The snapshot's id; this is what `restore` takes, not the machine's id."),
    from<&rpc::SnapshotVm::vm_id>("machine_id", "The machine this was captured from."),
    from<&rpc::SnapshotVm::parent_id>("parent_id", "The snapshot this one was captured on top of, if any."),
    from<&rpc::SnapshotVm::status, &core::branch::snapshot_status>(
        "status",
        "How far along the capture is: only a `SnapshotStatus.READY` snapshot\n"
        "can be restored."),
    from<&rpc::SnapshotVm::memory_mib, std::int64_t>("memory_mib", "Guest RAM captured with it."),
    from<&rpc::SnapshotVm::created_at_millis>("created_at", "When the capture started (Unix epoch milliseconds)."),
};

constexpr RecordClass kSnapshotRecord{"A point-in-time capture of a machine.", kSnapshotFields,
                                      record_ops<rpc::SnapshotVm>(), &kSnapshotClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Snapshot>() {
  return record_type<&kSnapshotRecord>();
}

const RecordClass& RecordTraits<rpc::SnapshotVm>::record_class() { return kSnapshotRecord; }

}  // namespace ze::binding
