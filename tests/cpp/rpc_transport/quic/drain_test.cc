// The bounds of a wait for what sessions owe their peers.
#include "rpc_transport/quic/drain.h"

#include <gtest/gtest.h>

namespace ze::quic {
namespace {

using namespace std::chrono_literals;

TEST(DrainClock, EndsAfterAQuietSpellOrAtItsLimit) {
  // Times are computed from this point and passed in, so the test never sleeps.
  const auto t0 = DrainClock::Clock::time_point{} + 1h;
  struct Case {
    const char* name;
    std::chrono::milliseconds step;  // how often progress is seen
    std::chrono::milliseconds over;  // when the wait is first over
  };
  const Case cases[] = {
      {"no progress: the quiet bound", 0ms, kDrainQuiet},
      {"progress every second: the limit", 1000ms, kDrainLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrainClock clock(0, t0);
    std::uint64_t progress = 0;
    std::chrono::milliseconds at{0};
    // Running one second past the limit lets a clock that never ends fail the comparison below
    // instead of looping forever. Steps of 100 ms mean the expected bounds must be multiples of
    // that.
    for (; at <= kDrainLimit + 1s; at += 100ms) {
      // A step of 0 means no progress, and testing it first avoids a remainder by zero.
      if (c.step.count() != 0 && at.count() % c.step.count() == 0) ++progress;
      if (clock.over(progress, t0 + at)) break;
    }
    EXPECT_EQ(at, c.over);
  }
}

// An open stream alone keeps the backlog unsettled without counting as ours; unacknowledged bytes,
// unacknowledged ends or queued work do count.
TEST(SendBacklog, OursAreBytesEndsAndQueuesNotTheFarSidesEnd) {
  SendBacklog far_end_only{.streams = 1};
  EXPECT_FALSE(far_end_only.settled());
  EXPECT_FALSE(far_end_only.ours_unacknowledged());
  SendBacklog busy{.unanswered = 1};
  EXPECT_FALSE(busy.settled());
  for (const SendBacklog& ours : {SendBacklog{.unacked_bytes = 5, .streams = 1}, SendBacklog{.unacked_ends = 1, .streams = 1},
                                  SendBacklog{.queued = 1, .streams = 1}}) {
    EXPECT_TRUE(ours.ours_unacknowledged());
  }
  // Adding sums the counters, 1 + 1 streams and 0 + 3 progress, and the added bytes make the total
  // ours.
  SendBacklog sum = far_end_only;
  sum += SendBacklog{.unacked_bytes = 5, .streams = 1, .progress = 3};
  EXPECT_EQ(sum.streams, 2u);
  EXPECT_EQ(sum.progress, 3u);
  EXPECT_TRUE(sum.ours_unacknowledged());
}

}  // namespace
}  // namespace ze::quic
