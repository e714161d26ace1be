/*
 * Turns an attempt number into a randomised wait. The named delays bind a fixed policy to
 * backoff_delay, which grows and caps the base in integer milliseconds, then shaves jitter off in
 * floating-point seconds. The generator is per thread, so threads draw without a lock.
 */
#include "sdk_core/client/retry.h"

#include <cmath>
#include <limits>
#include <random>

#include "support/random.h"

namespace ze::core {
namespace {

std::uint64_t saturating_pow(std::uint64_t base, std::uint32_t exponent) {
  std::uint64_t result = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) {
    // Dividing first catches an overflow before the product can wrap; a zero base must skip the
    // division.
    if (base != 0 && result > std::numeric_limits<std::uint64_t>::max() / base) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    result *= base;
  }
  return result;
}

// A per-thread generator seeded from the system's random source.
double thread_uniform() {
  thread_local std::mt19937_64 generator(random_u64());
  // The top 53 bits, scaled by 2^-53, fit a double exactly, so the result never reaches 1.
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

}  // namespace

std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                       const std::function<double()>& uniform) {
  const std::uint32_t exponent = attempt <= 1 ? 0 : std::min<std::uint32_t>(attempt - 1, 6);
  const std::uint64_t multiplier = saturating_pow(policy.factor, exponent);
  std::uint64_t ms = policy.cap_ms;
  // A product that would overflow leaves ms at the cap.
  if (multiplier == 0 || policy.base_ms <= std::numeric_limits<std::uint64_t>::max() / multiplier) {
    ms = std::min(policy.cap_ms, policy.base_ms * multiplier);
  }
  const double u = uniform ? uniform() : thread_uniform();
  // For unary attempt 2, 100 x 4 = 400 ms; a draw of 0.5 with jitter 0.2 gives 0.36 s.
  const double seconds = std::fma(-policy.jitter * u, static_cast<double>(ms) / 1000.0,
                                  static_cast<double>(ms) / 1000.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::nearbyint(seconds * 1e9)));
}

std::chrono::nanoseconds unary_retry_delay(std::uint32_t attempt) { return backoff_delay(kUnaryRetryPolicy, attempt); }

std::chrono::nanoseconds status_resubscribe_delay(std::uint32_t attempt) {
  return backoff_delay(kStatusResubscribePolicy, attempt);
}

}  // namespace ze::core
