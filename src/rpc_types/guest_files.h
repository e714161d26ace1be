// Replies of the guest file operations "vm.fs.read_bytes", "vm.fs.read_stream",
// "vm.fs.write_bytes" and "vm.fs.list".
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

// The two reads share one layout: how many file bytes were sent on the byte
// lane, which the reader checks against what arrived.
namespace ops::vm::fs::read_bytes {
struct Success {
  std::uint64_t bytes_read = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::read_bytes::Success",
                                 codec::field<0>("bytes_read", &Success::bytes_read));
}
}  // namespace ops::vm::fs::read_bytes

namespace ops::vm::fs::read_stream {
struct Success {
  std::uint64_t bytes_read = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::read_stream::Success",
                                 codec::field<0>("bytes_read", &Success::bytes_read));
}
}  // namespace ops::vm::fs::read_stream

namespace ops::vm::fs::write_bytes {
// Indices, into the writer's list of the file's chunks, of the chunks the
// guest lacks; an index outside that list is the writer's error to report.
struct Preflight {
  std::vector<std::uint32_t> missing_indices;
  friend bool operator==(const Preflight&, const Preflight&) = default;
};
constexpr auto schema_of(codec::Tag<Preflight>) {
  return codec::message<Preflight>("ze_rpc::ops::vm::fs::write_bytes::Preflight",
                                   codec::field<0>("missing_indices", &Preflight::missing_indices));
}

struct Success {
  std::uint64_t bytes_written = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::write_bytes::Success",
                                 codec::field<0>("bytes_written", &Success::bytes_written));
}
}  // namespace ops::vm::fs::write_bytes

namespace ops::vm::fs::list {
struct Success {
  std::vector<Entry> entries;  // the directory's direct children
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::list::Success",
                                 codec::field<0>("entries", &Success::entries));
}
}  // namespace ops::vm::fs::list

}  // namespace ze::rpc
