#include "binding/records/snapshot.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kSnapshotFields[] = {
    field<&Snapshot::id>("id", "The snapshot's id; this is what `restore` takes, not the machine's id."),
    field<&Snapshot::machine_id>("machine_id", "The machine this was captured from."),
    field<&Snapshot::parent_id>("parent_id", "The snapshot this one was captured on top of, if any."),
    field<&Snapshot::status>("status",
                             "How far along the capture is: only a `SnapshotStatus.READY` snapshot\n"
                             "can be restored."),
    field<&Snapshot::memory_mib>("memory_mib", "Guest RAM captured with it."),
    field<&Snapshot::created_at>("created_at", "When the capture started (Unix epoch milliseconds)."),
};

constexpr RecordClass kSnapshotRecord{"A point-in-time capture of a machine.", kSnapshotFields,
                                    record_ops<Snapshot>(), &kSnapshotClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Snapshot>() {
  return record_type<&kSnapshotRecord>();
}

const RecordClass& RecordTraits<Snapshot>::record_class() { return kSnapshotRecord; }

}  // namespace ze::binding
