// Uploading a local source tree to a region's content store ("ingest"):
// every file's path, mode and chunk digests go on the call's first lane,
// and only the chunks the store answers as missing travel, on the second.
//
// A producer reads and chunks the files while a resolver matches each
// offered batch with the store's presence answer and sends the missing
// bodies; both run within the caller's task. About 16 MiB of offered chunk
// bytes may await their answer at once. Each file is announced, then
// opened and read on the runtime's blocking pool, one read at a time, so a
// file system that stalls never holds the caller's worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "rpc_types/cas_replies.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/sdk_error.h"
#include "sdk_core/source_tree.h"

namespace ze::core::upload {

// The counters of a source upload, reported after each answered batch of
// chunks and each finished file. The totals come from a pass over the
// tree before the upload; every addition saturates.
struct UploadProgress {
  std::uint64_t bytes_processed = 0;  // chunk bytes the store has answered for
  std::uint64_t bytes_uploaded = 0;   // of which it lacked, so they were sent
  std::uint64_t total_bytes = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  std::uint64_t files_uploaded = 0;   // files any of whose bytes were sent
  std::uint64_t round_trips = 0;      // answered batches
  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};
// One file finished: processed, and uploaded when any of its chunks was
// sent.
void upload_progress_tick(UploadProgress& progress, bool file_uploaded);

// Called on the upload's task after each answered batch and each finished
// file (never for an empty tree); must not block.
using UploadSink = std::function<void(const UploadProgress&)>;

// At most this many chunks of one file are offered together.
inline constexpr std::size_t kBatchChunks = 32;
// One permit stands for 1 KiB of offered chunk bytes awaiting an answer.
inline constexpr std::size_t kInFlightPermits = 16384;

// Permits a batch of `bytes` bytes takes: min(16384, bytes / 1024 + 1).
std::size_t batch_permits(std::uint64_t bytes);

// Opens `rel` for reading beneath the directory open as `root`, following
// no link at any component (the tree may change between its listing and
// its reading) and without blocking on a FIFO: the descriptor, or -errno.
int open_beneath(int root, const std::string& rel);

// open_beneath, then the check that what was opened is the regular file
// listed (`listed`: its lstat); else LocalCommandIo ["open", rel]. A FIFO
// put in a listed file's place fails at once.
Result<int, SdkError> open_listed_file(int root, const std::string& rel, const struct stat& listed);

// Uploads the tree at `source` (as the caller wrote it) to `region`'s store
// and returns the stored tree. `env` is the environment `git` runs with.
// Any failure, a cancel included, abandons both lanes so that the store
// sees a reset, never a finished upload; a platform error in the reply is
// reported before the protocol error an early end of the answers causes.
boost::asio::awaitable<Result<rpc::cas::ingest::Success, SdkError>> cas_call(ClientInner& client,
                                                                             const std::string& source,
                                                                             const std::string& region, GitEnv env,
                                                                             const UploadSink& sink,
                                                                             CancelWatch* cancel);

}  // namespace ze::core::upload
