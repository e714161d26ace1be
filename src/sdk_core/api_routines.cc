/*
 * Holds small rules for snapshot waits, poll pacing, saturating counters, error wrapping and the
 * hand-over of a datagram receiver. The snapshot functions keep their progress in state the caller
 * owns, so each wait needs its own; the receiver slot guards its state with a mutex.
 */
#include "sdk_core/api_routines.h"

#include <limits>

#include "rpc_types/session/shell.h"

namespace ze::core {

namespace {
constexpr std::chrono::nanoseconds kMaxSnapshotPoll = std::chrono::seconds(2);
}  // namespace

std::optional<SnapshotWaitOutcome> snapshot_wait_step(SnapshotWaitState& state, std::optional<SnapshotStatus> status) {
  if (!status) {
    // Stopping at the maximum keeps the count from wrapping to 0.
    if (state.misses < std::numeric_limits<std::uint32_t>::max()) ++state.misses;
    if (state.misses < 3 && !state.seen) return std::nullopt;
    return SnapshotWaitOutcome::gone;
  }
  switch (*status) {
    case SnapshotStatus::capturing:
      state.seen = true;
      state.misses = 0;
      return std::nullopt;
    case SnapshotStatus::ready: return SnapshotWaitOutcome::ready;
    case SnapshotStatus::failed: return SnapshotWaitOutcome::failed;
  }
  // Reached only when the status holds a value outside the enumerators; the wait then goes on.
  return std::nullopt;
}

std::chrono::nanoseconds snapshot_poll_delay(std::chrono::nanoseconds& state, bool grows) {
  if (!grows) return kMaxSnapshotPoll;
  const std::chrono::nanoseconds current = state;
  // Doubling saturates rather than overflowing; the cap comes first anyway.
  const auto doubled = current.count() > std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 2
                           ? std::chrono::nanoseconds::max()
                           : current * 2;
  // The old delay is returned and the next one stored: starting at 250 ms, calls give 250, 500,
  // 1000, 2000 and then 2000 ms again.
  state = std::min(doubled, kMaxSnapshotPoll);
  return current;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares b with the room left above a, a subtraction that cannot wrap.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void upload_progress_tick(UploadProgress& progress, bool file_uploaded) {
  progress.files_processed = saturating_add(progress.files_processed, 1);
  if (file_uploaded) progress.files_uploaded = saturating_add(progress.files_uploaded, 1);
}

SdkError sdk_internal_error(std::string message) {
  return sdk_error::Rpc{rpc::error::internal_error_from_message(std::move(message))};
}

ShellInvocation default_shell_invocation() { return ShellInvocation{rpc::default_shell_command(), true}; }

std::optional<runtime::Receiver<rpc::session::udp::Packet>> DatagramReceiverSlot::take() {
  std::lock_guard lock(mutex_);
  // A moved-from optional still counts as full, so storing nullopt is what makes a second take
  // return nothing.
  return std::exchange(receiver_, std::nullopt);
}

}  // namespace ze::core
