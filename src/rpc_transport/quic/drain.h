// What a session still owes its peer before it may close, and how long
// anyone waits for that.
//
// Only a stream that carries a caller's input can owe (the session marks it
// so as it adopts the stream for such a call: a byte stream, a shell, a
// forward's tunnel, a file write, an upload), and only while that input is
// not given up.
// It owes the bytes its writer still holds or has written and the peer has
// not acknowledged, and once its end is written, the end's acknowledgement
// and then the far side's end: the acknowledgement says the peer's
// transport holds the bytes, the far side's end that the service behind it
// read to ours. A request sent whole in its stream's open owes nothing.
//
// The one rule, for every road that closes a session of ours: its last
// holder letting go (an idle direct connection, a session evicted from the
// cache) and the process's exit. Neither closes while a stream still owes
// something, unless the wait is over: kDrainQuiet without an owed byte or
// end acknowledged (what the far side sends is no progress), or kDrainLimit
// in all. A close that cuts our own bytes or ends short is reported (a WARN
// naming them); a far side's end that has not come is not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tracing/tracing.h"

namespace ze::quic {

inline constexpr std::chrono::milliseconds kDrainQuiet{2000};
inline constexpr std::chrono::milliseconds kDrainLimit{30000};

// What the writer of a stream's input still holds and has not written to
// the stream: whether anything (a write or close under way counts from its
// call on, before any of its bytes do), and how many bytes its callers
// handed over.
struct HeldInput {
  bool any = false;
  std::uint64_t bytes = 0;
};

struct SendBacklog {
  std::uint64_t unacked_bytes = 0;  // written to owing streams, not yet acknowledged
  std::uint64_t held_bytes = 0;     // handed to their writers, not yet written to the streams
  std::size_t unacked_ends = 0;     // ends written, not yet acknowledged
  std::size_t queued = 0;           // streams whose writer still holds input
  std::size_t streams = 0;          // streams that owe anything, the far side's end included
  std::size_t unanswered = 0;       // sessions that did not answer the look: taken as owing
  // Grows with every acknowledgement of an owed byte or end; only its
  // changes mean anything.
  std::uint64_t progress = 0;

  bool settled() const { return streams == 0 && unanswered == 0; }
  // Whether anything of ours is still on its way: what a cut-short close
  // reports. A far side's end that has not come is not ours.
  bool ours_unacknowledged() const { return unacked_bytes != 0 || unacked_ends != 0 || queued != 0; }
  SendBacklog& operator+=(const SendBacklog& other) {
    unacked_bytes += other.unacked_bytes;
    held_bytes += other.held_bytes;
    unacked_ends += other.unacked_ends;
    queued += other.queued;
    streams += other.streams;
    unanswered += other.unanswered;
    progress += other.progress;
    return *this;
  }
};

// What the WARN of a wait cut short names: every byte handed over and not
// acknowledged once, whether the transport or a writer still holds it.
inline std::vector<tracing::Field> cut_short_fields(const SendBacklog& owed) {
  return {{"unacknowledged_bytes", std::to_string(owed.unacked_bytes + owed.held_bytes)},
          {"unacknowledged_ends", std::to_string(owed.unacked_ends)},
          {"queued", owed.queued != 0 ? "yes" : "no"},
          {"streams", std::to_string(owed.streams)}};
}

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
