// Small decisions the API areas share, each kept in one place: how a
// snapshot wait advances, how it paces its polls, how unsigned counts read
// as signed ones, how upload progress ticks, how a message becomes an
// internal error, which command a shell runs by default, and the one-time
// take of a UDP forward's datagram receiver. (Billing's cents scaling is
// rpc::cents_to_microcredits.)
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rpc_types/session/forward.h"
#include "runtime/channel.h"
#include "sdk_core/sdk_error.h"

namespace ze::core {

// The capture status of a listed snapshot, in wire order.
enum class SnapshotStatus : std::uint8_t { capturing, ready, failed };
// The final outcome of a snapshot wait (the caller adds its own time-out).
enum class SnapshotWaitOutcome : std::uint8_t { ready, failed, gone };

struct SnapshotWaitState {
  std::uint32_t misses = 0;  // listings in a row without the snapshot (saturating)
  bool seen = false;         // seen capturing at least once
};

// One listing: the awaited snapshot's status, or nothing when it was not
// listed. Nothing back means keep waiting. A snapshot never listed is gone
// on the third listing without it; one seen capturing and then missing is
// gone at once.
std::optional<SnapshotWaitOutcome> snapshot_wait_step(SnapshotWaitState& state, std::optional<SnapshotStatus> status);

// The delay before the next look at a snapshot: a fixed 2 s, or (when
// `grows`) the current delay, doubled for next time up to 2 s. The caller
// starts the state at 250 ms.
std::chrono::nanoseconds snapshot_poll_delay(std::chrono::nanoseconds& state, bool grows);

// An unsigned count or size from the platform as the signed 64-bit value
// callers see: 2^63 and above read as the signed maximum, never negative.
constexpr std::int64_t clamp_to_i64(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value < kMax ? value : kMax);
}

// The counters of a source upload, reported after each answered batch of
// chunks and each finished file. The totals come from a pass over the
// tree before the upload; every addition saturates.
struct UploadProgress {
  std::uint64_t bytes_processed = 0;  // chunk bytes the store has answered for
  std::uint64_t bytes_uploaded = 0;   // of which it lacked, so they were sent
  std::uint64_t total_bytes = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t total_files = 0;
  std::uint64_t files_uploaded = 0;   // files any of whose bytes were sent
  std::uint64_t round_trips = 0;      // answered batches
  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};
// `a + b`, or the maximum where it would overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
// One file finished: processed, and uploaded when any of its chunks was
// sent.
void upload_progress_tick(UploadProgress& progress, bool file_uploaded);

// SdkError Rpc carrying the platform's InternalError with `message`.
SdkError sdk_internal_error(std::string message);

struct ShellInvocation {
  std::vector<std::string> argv;
  bool default_command = false;  // the caller named no command
};
ShellInvocation default_shell_invocation();

// The receiver of a UDP forward's incoming datagrams, taken once by the
// code that reads them. Thread-safe.
class DatagramReceiverSlot {
 public:
  explicit DatagramReceiverSlot(runtime::Receiver<rpc::session::udp::Packet> receiver)
      : receiver_(std::move(receiver)) {}
  // The receiver, or nothing when it was taken before.
  std::optional<runtime::Receiver<rpc::session::udp::Packet>> take();

 private:
  std::mutex mutex_;
  std::optional<runtime::Receiver<rpc::session::udp::Packet>> receiver_;
};

}  // namespace ze::core
