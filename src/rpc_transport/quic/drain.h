// What a session still owes its peer before it may close: the bytes its
// streams' writers accepted and the peer has not acknowledged, and the ends
// written whose streams are not over on both sides. And how long anyone
// waits for that.
//
// The one rule, for every road that closes a session of ours: its last
// holder letting go (an idle direct connection, a session evicted from the
// cache) and the process's exit. Neither closes while a stream still owes
// something, unless the wait is over: kDrainQuiet without a byte of any
// stream waited on acknowledged or received, or kDrainLimit in all. A close
// cut short that way is reported (a WARN naming what was not acknowledged).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ze::quic {

inline constexpr std::chrono::milliseconds kDrainQuiet{2000};
inline constexpr std::chrono::milliseconds kDrainLimit{30000};

struct SendBacklog {
  std::uint64_t unacked_bytes = 0;  // written to streams, not yet acknowledged
  std::size_t streams = 0;          // streams still owing bytes or their end
  // Grows with every byte acknowledged or received on the session's streams;
  // only its changes mean anything.
  std::uint64_t progress = 0;

  bool settled() const { return streams == 0; }
  SendBacklog& operator+=(const SendBacklog& other) {
    unacked_bytes += other.unacked_bytes;
    streams += other.streams;
    progress += other.progress;
    return *this;
  }
};

// The bounds of one wait, checked with each look at the backlog.
class DrainClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DrainClock(std::uint64_t progress, Clock::time_point now = Clock::now())
      : start_(now), last_progress_at_(now), progress_(progress) {}

  // Whether the wait is over with `progress` seen now.
  bool over(std::uint64_t progress, Clock::time_point now = Clock::now()) {
    if (progress != progress_) {
      progress_ = progress;
      last_progress_at_ = now;
    }
    return now - last_progress_at_ >= kDrainQuiet || now - start_ >= kDrainLimit;
  }

 private:
  Clock::time_point start_;
  Clock::time_point last_progress_at_;
  std::uint64_t progress_;
};

}  // namespace ze::quic
