#include "sdk_core/cancel_watch.h"

#include <gtest/gtest.h>

#include <memory>

namespace ze::core {
namespace {

TEST(CancelWatch, OnlyACancelWakesIt) {
  auto cancel = std::make_shared<CallCancel>();
  CancelWatch watch(*cancel);
  EXPECT_FALSE(watch.cancelled());
  EXPECT_FALSE(watch.receiver().ready());
  cancel->cancel();
  EXPECT_TRUE(watch.cancelled());
  EXPECT_TRUE(watch.receiver().ready());
  cancel->cancel();  // a second request changes nothing
  EXPECT_TRUE(watch.cancelled());
}

TEST(CancelWatch, ACancelBeforeTheWatchCounts) {
  CallCancel cancel;
  cancel.cancel();
  CancelWatch watch(cancel);
  EXPECT_TRUE(watch.cancelled());
}

TEST(CancelWatch, ACancellationDroppedUnusedIsNoCancel) {
  // The caller's side goes away without cancelling (the call finished):
  // the handler and its copy of the sender go with it.
  auto cancel = std::make_unique<CallCancel>();
  CancelWatch watch(*cancel);
  cancel.reset();
  EXPECT_FALSE(watch.cancelled());
}

TEST(CancelWatch, TheAbandonedOutcomeIsCancelled) {
  EXPECT_EQ(error_code(CancelWatch::abandoned()), ErrorCode::cancelled);
}

}  // namespace
}  // namespace ze::core
