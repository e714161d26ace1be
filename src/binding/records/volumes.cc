/*
 * Describes at compile time how two rpc structs, a volume and its snapshot, appear as Python
 * record classes. Each field table ties a struct member to an attribute name and its
 * documentation, and a RecordClass joins the table to the struct's operations and a class
 * definition. The same constant serves build_class, which yields the Python type, and
 * RecordTraits, which answers for the rpc struct, so both work from one description.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// The string is the name Python sees and may differ from the member's: vm_id is read as
// machine_id.
constexpr RecordField kVolumeFields[] = {
    from<&rpc::Volume::id>("id", kStableIdDoc),
    from<&rpc::Volume::name>("name", "Caller-chosen name."),
    from<&rpc::Volume::vm_id>("machine_id", "The machine it is attached to, if any."),
    from<&rpc::Volume::size_bytes, std::int64_t>("size_bytes", "Size on disk, in bytes."),
    from<&rpc::Volume::created_at>("created_at", "When it was created (Unix epoch milliseconds)."),
    from<&rpc::Volume::updated_at>("updated_at", "When it last changed."),
};
constexpr RecordClass kVolumeRecord{"A persistent disk.", kVolumeFields, record_ops<rpc::Volume>(),
                                    &kVolumeClass};

constexpr RecordField kVolumeSnapshotFields[] = {
    from<&rpc::Snapshot::id>("id", kStableIdDoc),
    from<&rpc::Snapshot::volume_id>("volume_id", "The volume this was captured from."),
    from<&rpc::Snapshot::name>("name", "Caller-chosen name."),
    from<&rpc::Snapshot::created_at>("created_at", "When it was captured (Unix epoch milliseconds)."),
};
constexpr RecordClass kVolumeSnapshotRecord{"A point-in-time capture of a volume.\n\n"
    "It holds the disk state alone: no memory contents, and no machine to\n"
    "restore into. A whole-machine capture is `Machine.snapshot()`.",
    kVolumeSnapshotFields, record_ops<rpc::Snapshot>(), &kVolumeSnapshotClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Volume>() {
  // The record's address is a template argument, which needs static storage duration; the
  // namespace-scope constant provides it.
  return record_type<&kVolumeRecord>();
}
template <>
PyObject* build_class<ClassId::VolumeSnapshot>() {
  return record_type<&kVolumeSnapshotRecord>();
}

const RecordClass& RecordTraits<rpc::Volume>::record_class() { return kVolumeRecord; }
const RecordClass& RecordTraits<rpc::Snapshot>::record_class() { return kVolumeSnapshotRecord; }

}  // namespace ze::binding
