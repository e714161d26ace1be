#include "binding/records/volumes.h"

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"
#include "support/saturating.h"
#include "support/uuid.h"

namespace ze::binding {
namespace {

constexpr RecordField kVolumeFields[] = {
    field<&Volume::id>("id", kStableIdDoc),
    field<&Volume::name>("name", "Caller-chosen name."),
    field<&Volume::machine_id>("machine_id", "The machine it is attached to, if any."),
    field<&Volume::size_bytes>("size_bytes", "Size on disk, in bytes."),
    field<&Volume::created_at>("created_at", "When it was created (Unix epoch milliseconds)."),
    field<&Volume::updated_at>("updated_at", "When it last changed."),
};
constexpr RecordClass kVolumeRecord{"Volume", "A persistent disk.", kVolumeFields, record_ops<Volume>(),
                                    &kVolumeClass};

constexpr RecordField kVolumeSnapshotFields[] = {
    field<&VolumeSnapshot::id>("id", kStableIdDoc),
    field<&VolumeSnapshot::volume_id>("volume_id", "The volume this was captured from."),
    field<&VolumeSnapshot::name>("name", "Caller-chosen name."),
    field<&VolumeSnapshot::created_at>("created_at", "When it was captured (Unix epoch milliseconds)."),
};
constexpr RecordClass kVolumeSnapshotRecord{
    "VolumeSnapshot",
    "A point-in-time capture of a volume.\n\n"
    "It holds the disk state alone: no memory contents, and no machine to\n"
    "restore into. A whole-machine capture is `Machine.snapshot()`.",
    kVolumeSnapshotFields, record_ops<VolumeSnapshot>(), &kVolumeSnapshotClass};

}  // namespace

ClassDef kVolumeClass = record_class_def<&kVolumeRecord>();
ClassDef kVolumeSnapshotClass = record_class_def<&kVolumeSnapshotRecord>();

const RecordClass& RecordTraits<Volume>::record_class() { return kVolumeRecord; }
const RecordClass& RecordTraits<VolumeSnapshot>::record_class() { return kVolumeSnapshotRecord; }

Volume volume_from_core(rpc::Volume&& volume) {
  std::optional<std::string> machine_id;
  if (volume.vm_id) machine_id = uuid::Uuid(*volume.vm_id).hyphenated();
  return Volume{uuid::Uuid(volume.id).hyphenated(), std::move(volume.name), std::move(machine_id),
                clamp_to_i64(volume.size_bytes), volume.created_at, volume.updated_at};
}

std::vector<Volume> volumes_from_core(std::vector<rpc::Volume>&& volumes) {
  std::vector<Volume> out;
  out.reserve(volumes.size());
  for (auto& v : volumes) out.push_back(volume_from_core(std::move(v)));
  return out;
}

std::vector<VolumeSnapshot> volume_snapshots_from_core(std::vector<rpc::Snapshot>&& snapshots) {
  std::vector<VolumeSnapshot> out;
  out.reserve(snapshots.size());
  for (auto& s : snapshots) {
    out.push_back(VolumeSnapshot{uuid::Uuid(s.id).hyphenated(), uuid::Uuid(s.volume_id).hyphenated(),
                                 std::move(s.name), s.created_at});
  }
  return out;
}

}  // namespace ze::binding
