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

#include "rpc_types/ops/ingest.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/switch/source_tree_awaitable.h"
#include "sdk_core/switch/upload_progress.h"

namespace ze::core::upload {

// At most this many chunks of one file are offered together.
inline constexpr std::size_t kBatchChunks = 32;
// One permit stands for 1 KiB of offered chunk bytes awaiting an answer.
inline constexpr std::size_t kInFlightPermits = 16384;

// Permits a batch of `bytes` bytes takes: min(16384, bytes / 1024 + 1).
std::size_t batch_permits(std::uint64_t bytes);

// Opens `rel` beneath the directory open as `root` as a path only
// (O_PATH), following no link at any component (the tree may change between
// its listing and its reading): the descriptor, or -errno. Nothing is opened
// for reading, so a FIFO or a device found there sees no open at all.
int open_beneath(int root, const std::string& rel);

// open_beneath, then the check that what was found is the regular file
// listed (`listed`: its lstat), and only then that file opened for reading:
// the descriptor, or LocalCommandIo ["open", rel]. A FIFO or device put in a
// listed file's place is refused without being opened.
Result<int, SdkError> open_listed_file(int root, const std::string& rel, const struct stat& listed);

// Uploads the tree at `source` (as the caller wrote it) to `region`'s store
// and returns the stored tree. `env` is the environment `git` runs with.
// Any failure, a cancel included, ends the upload where it waits and
// abandons the call's data at once, whatever its lanes still hold, so that
// the store sees a reset, never a finished upload; a platform error in the
// reply is reported before the protocol error an early end of the answers
// causes.
boost::asio::awaitable<Result<rpc::cas::ingest::Success, SdkError>> cas_call(ClientInner& client,
                                                                             const std::string& source,
                                                                             const std::string& region, GitEnv env,
                                                                             const UploadSink& sink,
                                                                             CancelWatch* cancel);

}  // namespace ze::core::upload
