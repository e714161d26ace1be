// The snapshot wait as an awaitable, over a listing and a clock its tests
// can script. Internal to the core and its tests: it carries Asio.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_types/vcs.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/machines/branch.h"
#include "support/result.h"
#include "support/uuid.h"

namespace ze::core::branch {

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
// one poll. When `cancel` (null: nothing gives it up) fires, the wait ends
// at once, its pause cut short, and polls no more. `clock.sleep` must end when its await
// is cancelled, as runtime_sleep does.
boost::asio::awaitable<Result<SnapshotWait, SdkError>> wait_for_snapshot(const ListSnapshots& list,
                                                                        uuid::Uuid snapshot_id,
                                                                        std::uint64_t timeout_ms,
                                                                        const WaitClock& clock,
                                                                        CancelWatch* cancel);

}  // namespace ze::core::branch
