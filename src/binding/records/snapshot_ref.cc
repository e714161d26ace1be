/*
 * Gives Python the pair that a capture returns, the new snapshot's id and the machine it came
 * from. Two table entries feed one descriptor, which the class builder and the traits lookup
 * share.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::branch::SnapshotRef;

constexpr RecordField kSnapshotRefFields[] = {
    from<&SnapshotRef::snapshot_id>("snapshot_id", "The snapshot's id. This is what `snapshots.restore` takes."),
    from<&SnapshotRef::machine>("machine", "The machine as it stood when the capture was taken."),
};

// The descriptor holds the docstring, the field table and the operations for SnapshotRef together.
// It has static storage duration, which its use as a template argument in build_class requires.
constexpr RecordClass kSnapshotRefRecord{"A captured snapshot and the machine it was captured from.\n\n"
    "The id to restore is `SnapshotRef.snapshot_id`, not `machine.id`: the\n"
    "first names a row in the snapshot log, the second the running machine.\n"
    "Both are UUIDs, which is why capture returns the pair instead of one\n"
    "bare string.",
    kSnapshotRefFields, record_ops<SnapshotRef>(), &kSnapshotRefClass};

}  // namespace

template <>
PyObject* build_class<ClassId::SnapshotRef>() {
  return record_type<&kSnapshotRefRecord>();
}

const RecordClass& RecordTraits<core::branch::SnapshotRef>::record_class() { return kSnapshotRefRecord; }

}  // namespace ze::binding
