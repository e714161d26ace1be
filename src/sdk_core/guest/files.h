// Guest files through the platform: ranged reads collected in memory or
// streamed, directory listings, and writes that send only the chunks the
// guest lacks. Paths are sent exactly as given.
//
// Entry points start their work on the runtime and return at once; `done`
// runs on a runtime thread. Each first gets the client's transport, whose
// failure is its outcome before anything else happens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_types/guest_files.h"
#include "rpc_types/ops/create.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/core_stream.h"
#include "support/result.h"
#include "support/uuid.h"

namespace ze::core::guest {

using FileBytes = std::vector<std::uint8_t>;

// ---- reads ----

// "vm.fs.read_bytes" from `offset`, `length` bytes or to the end. One
// attempt. The bytes are checked against the reply's count; with a length,
// a peer that sends more fails the read as soon as they arrive.
void read_bytes(const ClientHandle& client, uuid::Uuid vm_id, std::string path, std::uint64_t offset,
                std::optional<std::uint64_t> length, Completion<FileBytes> done);

// The whole file: the range from 0 to the end.
void read_all(const ClientHandle& client, uuid::Uuid vm_id, std::string path, Completion<FileBytes> done);

// The whole file as strict UTF-8; RemoteFileUtf8 (naming `path` as given)
// otherwise.
void read_to_string(const ClientHandle& client, uuid::Uuid vm_id, std::string path, Completion<std::string> done);

// The collected bytes of a read: grows one buffer chunk by chunk with a
// fallible reservation. Kept apart for its tests.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::optional<std::uint64_t> limit) : limit_(limit) {}
  // Appends `chunk`; a Frame error when the buffer cannot grow or the
  // bytes pass the limit.
  Result<void, SdkError> append(std::span<const std::uint8_t> chunk);
  // The buffer once the reply said how many bytes were sent.
  Result<FileBytes, SdkError> finish(std::uint64_t bytes_read) &&;

 private:
  std::optional<std::uint64_t> limit_;
  FileBytes bytes_;
};

// A streamed read ("vm.fs.read_stream", chunks of 1 MiB asked for).
// next() is called one at a time: the next non-empty chunk, then the end;
// a read that failed (a missing path included) or whose count does not
// match fails the next() that would have ended it.
struct FileRead;
using ReadStream = CoreStream<FileBytes, FileRead>;

// Builds the client's transport and opens the read; only that can fail.
void read_stream(const ClientHandle& client, uuid::Uuid vm_id, std::string path, std::uint64_t offset,
                 std::optional<std::uint64_t> length, Completion<std::unique_ptr<ReadStream>> done);

// ---- listings ----

enum class RemoteEntryKind : std::uint8_t { file = 0, directory = 1, other = 2 };

struct RemoteDirEntry {
  std::string name;  // as listed
  std::string path;  // the listed directory joined with the name
  RemoteEntryKind kind = RemoteEntryKind::other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // with the file-type bits
  std::int64_t mtime_ns = 0;
};

// A name starting with "/" stands alone, as it does under an empty
// directory; otherwise directory and name are joined with one "/". Dot
// names are kept as listed. A directory flag wins over the mode.
RemoteDirEntry join_remote_path(std::string_view directory, rpc::Entry entry);

// "vm.fs.list" (the unary call's retries): the direct children, in reply
// order.
void read_dir(const ClientHandle& client, uuid::Uuid vm_id, std::string path,
              Completion<std::vector<RemoteDirEntry>> done);

// ---- writes ----

using WriteChunk = rpc::WriteChunk;  // offset, length, BLAKE3 digest

// The content-defined chunks of `content`, each with its BLAKE3 digest.
Result<std::vector<WriteChunk>, SdkError> write_bytes_chunks(std::span<const std::uint8_t> content);

// The bytes of chunk `index`, a view into `content`; a Frame error for an
// index or range the content does not have.
Result<std::span<const std::uint8_t>, SdkError> write_bytes_chunk_lookup(std::span<const std::uint8_t> content,
                                                                       std::span<const WriteChunk> chunks,
                                                                       std::uint32_t index);

// The chunks a preflight asks for, checked before any is sent: in any
// order, but each below `chunk_count` and at most once; else a Frame error
// naming the first index that breaks the rule.
Result<void, SdkError> check_preflight_indices(std::span<const std::uint32_t> missing, std::size_t chunk_count);

// "vm.fs.write_bytes": creates or truncates `path` with `content` (and
// `mode` when given), sending only the chunks the preflight names, in the
// order named. The platform's count of bytes written. A write that fails
// or is cancelled after the open resets its stream.
void write_with_mode(const ClientHandle& client, uuid::Uuid vm_id, std::string path, FileBytes content,
                     std::optional<std::uint32_t> mode, Completion<std::uint64_t> done);

// The same with the UTF-8 bytes of `contents` and no mode.
void write_string(const ClientHandle& client, uuid::Uuid vm_id, std::string path, std::string contents,
                  Completion<std::uint64_t> done);

}  // namespace ze::core::guest
