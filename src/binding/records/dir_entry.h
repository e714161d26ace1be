// DirEntry: one entry of a guest directory listing, as Python sees the
// core's core::guest::RemoteDirEntry.
#pragma once

#include "binding/values.h"
#include "sdk_core/guest/files.h"

namespace ze::binding {

template <>
struct RecordTraits<core::guest::RemoteDirEntry> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
using DirEntry = core::guest::RemoteDirEntry;
inline DirEntry dir_entry_from_core(core::guest::RemoteDirEntry entry) { return entry; }

}  // namespace ze::binding
