// A snapshot's capture status and how a wait for its capture ended. The
// binding hands these to Python as they are, so they live apart from the
// branch calls and the runtime headers those need.
#pragma once

#include <cstdint>

namespace ze::core::branch {

// The capture status of a listed snapshot, in wire order.
enum class SnapshotStatus : std::uint8_t { capturing, ready, failed };

// How a wait for a snapshot's capture ended, the caller's time-out included.
enum class SnapshotWait : std::uint8_t { ready, failed, gone, timed_out };

}  // namespace ze::core::branch
