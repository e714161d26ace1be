// A guest directory's entries, as "vm.fs.list" reports them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

// One entry of a guest directory.
struct Entry {
  std::string name;  // without its parent path
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // POSIX mode bits
  std::int64_t mtime_ns = 0;  // nanoseconds since the epoch, not milliseconds
  bool is_dir = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};
constexpr auto schema_of(codec::Tag<Entry>) {
  return codec::message<Entry>("ze_rpc::Entry",
                               codec::field<0>("name", &Entry::name),
                               codec::field<1>("size", &Entry::size),
                               codec::field<2>("mode", &Entry::mode),
                               codec::field<3>("mtime_ns", &Entry::mtime_ns),
                               codec::field<4>("is_dir", &Entry::is_dir));
}

}  // namespace ze::rpc
