// DirEntry: one child of a listed guest directory.
#pragma once

#include <cstdint>
#include <string>

#include "binding/values.h"
#include "sdk_core/guest/files.h"

namespace ze::binding {

struct DirEntry {
  std::string name{};
  std::string path{};
  bool is_dir{};
  std::int64_t size{};
  std::int64_t mode{};
  std::int64_t modified_at{};
};

template <>
struct RecordTraits<DirEntry> {
  static const RecordClass& record_class();
};

// The record of a listed entry: the size clamped to the signed range, the
// time in milliseconds truncated toward zero.
DirEntry dir_entry_from_core(core::guest::RemoteDirEntry entry);

}  // namespace ze::binding
