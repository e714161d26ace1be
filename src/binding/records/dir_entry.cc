/*
 * Presents a guest directory entry to Python, copying most members and computing two from the
 * core's own representation.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using Entry = core::guest::RemoteDirEntry;

// Any other entry kind, whatever it is, gives False.
bool is_dir(const Entry& entry) { return entry.kind == core::guest::RemoteEntryKind::directory; }
// Integer division drops the part below a millisecond: 1700000000123456789 ns becomes
// 1700000000123. It truncates toward zero, so a time less than a millisecond before the epoch
// gives 0.
std::int64_t modified_at(const Entry& entry) { return entry.mtime_ns / 1000000; }

constexpr RecordField kDirEntryFields[] = {
    from<&Entry::name>("name", "The entry's name, without its directory."),
    from<&Entry::path>("path", "The listed directory joined with the name."),
    computed<&is_dir>("is_dir", "Whether the entry is a directory."),
    from<&Entry::size, std::int64_t>("size", "Size in bytes."),
    from<&Entry::mode, std::int64_t>("mode", "The POSIX mode, file-type bits included."),
    computed<&modified_at>("modified_at", "Last modification (Unix epoch milliseconds)."),
};

constexpr RecordClass kDirEntryRecord{"One child of a guest directory.", kDirEntryFields,
                                      record_ops<Entry>(), &kDirEntryClass};

}  // namespace

template <>
PyObject* build_class<ClassId::DirEntry>() {
  return record_type<&kDirEntryRecord>();
}

const RecordClass& RecordTraits<core::guest::RemoteDirEntry>::record_class() { return kDirEntryRecord; }

}  // namespace ze::binding
