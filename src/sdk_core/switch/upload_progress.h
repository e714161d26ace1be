// The counters a source upload reports as it goes.
#pragma once

#include <cstdint>
#include <functional>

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

}  // namespace ze::core::upload
