/*
 * Checks that a tick counts a file as processed whatever the flag says, counts it as uploaded just
 * when the flag is true, and holds a processed count at the 64-bit maximum instead of wrapping it
 * to zero.
 */
#include "sdk_core/switch/source_upload.h"

#include <gtest/gtest.h>

#include <limits>

namespace ze::core::upload {
namespace {

TEST(UploadProgress, CountsProcessedAndUploadedFiles) {
  UploadProgress progress;
  upload_progress_tick(progress, true);
  upload_progress_tick(progress, false);
  EXPECT_EQ(progress.files_processed, 2u);
  EXPECT_EQ(progress.files_uploaded, 1u);
  progress.files_processed = std::numeric_limits<std::uint64_t>::max();
  upload_progress_tick(progress, true);
  EXPECT_EQ(progress.files_processed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(progress.files_uploaded, 2u);
}

}  // namespace
}  // namespace ze::core::upload
