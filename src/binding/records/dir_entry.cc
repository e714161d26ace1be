#include "binding/records/dir_entry.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "support/saturating.h"

namespace ze::binding {
namespace {

constexpr RecordField kDirEntryFields[] = {
    field<&DirEntry::name>("name", "The entry's name, without its directory."),
    field<&DirEntry::path>("path", "The listed directory joined with the name."),
    field<&DirEntry::is_dir>("is_dir", "Whether the entry is a directory."),
    field<&DirEntry::size>("size", "Size in bytes."),
    field<&DirEntry::mode>("mode", "The POSIX mode, file-type bits included."),
    field<&DirEntry::modified_at>("modified_at", "Last modification (Unix epoch milliseconds)."),
};

constexpr RecordClass kDirEntryRecord{"DirEntry", "One child of a guest directory.", kDirEntryFields,
                                      record_ops<DirEntry>(), &kDirEntryClass};

}  // namespace

ClassDef kDirEntryClass = record_class_def<&kDirEntryRecord>();

const RecordClass& RecordTraits<DirEntry>::record_class() { return kDirEntryRecord; }

DirEntry dir_entry_from_core(core::guest::RemoteDirEntry entry) {
  return DirEntry{std::move(entry.name),
                  std::move(entry.path),
                  entry.kind == core::guest::RemoteEntryKind::directory,
                  clamp_to_i64(entry.size),
                  static_cast<std::int64_t>(entry.mode),
                  entry.mtime_ns / 1000000};
}

}  // namespace ze::binding
