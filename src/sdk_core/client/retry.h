// Backoff schedules: the delay of attempt n is the smaller of the cap and
// base x factor^min(n - 1, 6), shaved by a random fraction of at most the
// jitter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ze::core {

struct RetryPolicy {
  std::uint64_t base_ms;
  std::uint64_t factor;
  std::uint64_t cap_ms;
  double jitter;  // largest fraction shaved off the delay
};

inline constexpr RetryPolicy kUnaryRetryPolicy{100, 4, 6400, 0.2};
inline constexpr RetryPolicy kStatusResubscribePolicy{200, 2, 5000, 0.25};
inline constexpr RetryPolicy kSwitchUploadPolicy{500, 4, 8000, 0.2};
inline constexpr RetryPolicy kSwitchActivationPolicy{250, 4, 6400, 0.2};

// At most four attempts of a unary call.
inline constexpr std::uint32_t kUnaryMaxAttempts = 4;

// `uniform` draws from [0, 1); the default is the calling thread's
// cryptographically seeded generator. Tests pass their own.
std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, std::uint32_t attempt,
                                       const std::function<double()>& uniform = {});

std::chrono::nanoseconds unary_retry_delay(std::uint32_t attempt);
std::chrono::nanoseconds status_resubscribe_delay(std::uint32_t attempt);

}  // namespace ze::core
