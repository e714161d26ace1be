/*
 * These tests drive the two decisions of the snapshot wait without a client or a clock: what a
 * listing means for the wait, and how long to pause before the next poll. Both functions keep
 * their progress in a variable the caller owns and passes to each call, so the order of calls
 * matters.
 */
#include "sdk_core/machines/branch_awaitable.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ze::core::branch {
namespace {

using namespace std::chrono_literals;
using Outcome = std::optional<SnapshotWaitOutcome>;

TEST(SnapshotWait, StepsThroughListings) {
  struct Case {
    const char* name;
    // An empty entry means the listing lacks the snapshot; in `expected`, an empty entry means the
    // wait goes on.
    std::vector<std::optional<SnapshotStatus>> listings;
    std::vector<Outcome> expected;
  };
  const auto capturing = SnapshotStatus::capturing;
  const auto gone = SnapshotWaitOutcome::gone;
  const Case cases[] = {
      {"seen, then missing: gone at once",
       {std::nullopt, std::nullopt, capturing, std::nullopt},
       {std::nullopt, std::nullopt, std::nullopt, gone}},
      {"never listed: gone on the third", {std::nullopt, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, gone}},
      {"ready", {capturing, capturing, SnapshotStatus::ready}, {std::nullopt, std::nullopt, SnapshotWaitOutcome::ready}},
      {"failed", {SnapshotStatus::failed}, {SnapshotWaitOutcome::failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state carries over within a case: a missing snapshot ends the wait at once if it was
    // seen before, but only on the third listing if it never was.
    SnapshotWaitState state;
    for (std::size_t i = 0; i < c.listings.size(); ++i) EXPECT_EQ(snapshot_wait_step(state, c.listings[i]), c.expected[i]);
  }
}

TEST(SnapshotWait, PollDelayGrowsToTwoSeconds) {
  // The variable holds the next delay: each call returns it, then stores its double, capped at two
  // seconds.
  std::chrono::nanoseconds state = 250ms;
  std::vector<std::chrono::nanoseconds> delays;
  for (int i = 0; i < 6; ++i) delays.push_back(snapshot_poll_delay(state, true));
  EXPECT_EQ(delays, (std::vector<std::chrono::nanoseconds>{250ms, 500ms, 1s, 2s, 2s, 2s}));
  // With the flag false the delay is a flat two seconds and the stored value is left alone.
  std::chrono::nanoseconds fixed = 250ms;
  EXPECT_EQ(snapshot_poll_delay(fixed, false), 2s);
  EXPECT_EQ(fixed, 250ms);
  // Doubling the largest value would overflow a signed count, so the cap has to hold without that
  // multiplication. The stored value is still returned first.
  std::chrono::nanoseconds huge = std::chrono::nanoseconds::max();
  EXPECT_EQ(snapshot_poll_delay(huge, true), std::chrono::nanoseconds::max());
  EXPECT_EQ(huge, 2s);
}

}  // namespace
}  // namespace ze::core::branch
