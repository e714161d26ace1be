/*
 * Checks the retry delays: a fixed random source makes the exact schedule testable, and the real
 * one is only held to its range.
 */
#include "sdk_core/client/retry.h"

#include <gtest/gtest.h>

namespace ze::core {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, ScheduleBeforeJitter) {
  // Jitter only shortens a delay, so a draw of 0 leaves the full scheduled value.
  auto none = [] { return 0.0; };
  struct Case {
    RetryPolicy policy;
    std::uint32_t attempt;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {kUnaryRetryPolicy, 0, 100ms},          {kUnaryRetryPolicy, 1, 100ms},
      {kUnaryRetryPolicy, 2, 400ms},          {kUnaryRetryPolicy, 3, 1600ms},
      {kUnaryRetryPolicy, 100, 6400ms},       {kStatusResubscribePolicy, 5, 3200ms},
      {kStatusResubscribePolicy, 6, 5000ms},  {kSwitchUploadPolicy, 3, 8000ms},
      {kSwitchActivationPolicy, 4, 6400ms},   {RetryPolicy{1, ~0ull, 777, 0.0}, 7, 777ms},
  };
  // The last case multiplies by the largest 64-bit number, yet must still end at its 777 ms cap.
  for (const auto& c : cases) EXPECT_EQ(backoff_delay(c.policy, c.attempt, none), c.expected) << c.attempt;
}

TEST(Backoff, JitterStaysWithinItsFraction) {
  // u in [0, 1): the delay lies in ((1 - jitter) * ms, ms].
  EXPECT_EQ(backoff_delay(kUnaryRetryPolicy, 1, [] { return 0.5; }), 90ms);
  for (int i = 0; i < 1000; ++i) {
    const auto d = unary_retry_delay(1);
    EXPECT_GT(d, 80ms);
    EXPECT_LE(d, 100ms);
  }
}

}  // namespace
}  // namespace ze::core
