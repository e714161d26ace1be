// The snapshot and migration side of a machine: capturing a snapshot,
// listing a machine's snapshots, waiting until a capture is restorable, and
// (beside them) following a live migration. One unary call each, except the
// wait, which polls the listing.
//
// Entry points start a call body on the runtime and return at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "rpc_types/machine.h"
#include "rpc_types/vcs.h"
#include "sdk_core/api_routines.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::branch {

// ---- snapshots ----

struct SnapshotRef {
  uuid::Uuid snapshot_id;
  rpc::Vm machine;  // as it stood at capture
};

// "vm.snapshot": returns once the bytes are captured, before the snapshot
// is restorable (it starts as capturing).
void commit(const ClientHandle& client, uuid::Uuid vm_id, Completion<SnapshotRef> done);

// "vm.vcs.list_snapshots": newest first, as the platform lists them.
void log(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::vector<rpc::SnapshotVm>> done);

enum class SnapshotWait : std::uint8_t { ready, failed, gone, timed_out };

// One listing of the machine's snapshots.
using ListSnapshots =
    std::function<boost::asio::awaitable<Result<std::vector<rpc::SnapshotVm>, SdkError>>()>;
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

// Polls until the snapshot is ready, failed or gone, or the next pause
// would reach the deadline: then TimedOut, or the last poll's error when
// that poll failed. A failed poll does not end the wait; a timeout of 0 is
// one poll.
boost::asio::awaitable<Result<SnapshotWait, SdkError>> wait_for_snapshot(const ListSnapshots& list,
                                                                        uuid::Uuid snapshot_id,
                                                                        std::uint64_t timeout_ms,
                                                                        const WaitClock& clock);

void wait_for_snapshot_ready(const ClientHandle& client, uuid::Uuid vm_id, uuid::Uuid snapshot_id,
                             std::uint64_t timeout_ms, Completion<SnapshotWait> done);

}  // namespace ze::core::branch
