// When a connection touches its timer. Every timer change costs a system
// call, and ngtcp2's next expiry moves after nearly every packet (ACK
// delays of a fraction of the round trip, pacing, the idle deadline), so
// the timer follows it only where it must: an expiry already due is handled
// at once, a later one is left to the armed timer (which fires early, finds
// nothing due and re-arms), and an earlier one re-arms only when the armed
// timer would be more than a small slack late for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ze::quic {

inline constexpr std::uint64_t kNoExpiry = UINT64_MAX;
// How late an expiry may be handled: well under the ACK delay we advertise
// and the smallest useful loss timer.
inline constexpr std::uint64_t kTimerSlackNs = 1'000'000;

// Read packets that may share one held acknowledgement; a wake-up that
// brings more (a bulk transfer) acknowledges at once.
inline constexpr std::size_t kAckHoldPackets = 4;

// The expiry the timer serves while an acknowledgement is held until
// `hold_until` (0 = none): the short delayed-ACK timer that would send it
// alone waits for the hold's end, but loss detection and the probe timeout
// (`loss_timer`, kNoExpiry when none runs) keep their time, so a lost packet
// of ours is not noticed late for the sake of an acknowledgement.
constexpr std::uint64_t held_expiry(std::uint64_t expiry, std::uint64_t hold_until,
                                    std::uint64_t loss_timer) {
  if (hold_until == 0 || expiry == kNoExpiry || expiry >= hold_until) return expiry;
  return loss_timer < hold_until ? std::max(loss_timer, expiry) : hold_until;
}

enum class TimerAction : std::uint8_t {
  keep,      // the armed timer (or none) serves
  handle,    // due already: handle it now, without the timer
  rearm,     // arm the timer at the new expiry
};

// `expiry`: the connection's next expiry; `armed`: when the armed timer
// fires (kNoExpiry when none is armed); all in nanoseconds of one clock.
constexpr TimerAction timer_action(std::uint64_t expiry, std::uint64_t armed, std::uint64_t now,
                                   std::uint64_t slack = kTimerSlackNs) {
  if (expiry == kNoExpiry) return TimerAction::keep;
  if (expiry <= now) return TimerAction::handle;
  if (armed != kNoExpiry && (armed <= slack || expiry >= armed - slack)) return TimerAction::keep;
  return TimerAction::rearm;
}

}  // namespace ze::quic
