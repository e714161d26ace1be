// A machine's branch operations: its snapshots (capture, listing, the wait
// until a capture is restorable) and its live migration to another node.
//
// A migration is a process the platform runs, not a call that blocks:
// `migrate` returns once the attempt is recorded, `migration` follows it,
// `cancel_migration` asks the coordinator to abandon it.
//
// The snapshot wait as an awaitable, with the listing and clock it runs
// on, is in branch_awaitable.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_types/machine.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/vcs.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/machines/snapshot_status.h"
#include "support/uuid.h"

namespace ze::core::branch {

// Every entry point returns at once; `done` runs on a runtime thread. Each
// runs in an INFO span named after it that records the machine's id.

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

// A listed snapshot's status; a status this SDK does not know yet reads as
// still capturing.
SnapshotStatus snapshot_status(rpc::SnapshotVmStatus status);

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

void wait_for_snapshot_ready(const ClientHandle& client, uuid::Uuid vm_id, uuid::Uuid snapshot_id,
                             std::uint64_t timeout_ms, Completion<SnapshotWait> done);

// ---- migrations ----

// "vm.vcs.get_migration": the machine's current or last migration, or
// nullopt when it has none (not an error).
void migration(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::optional<rpc::MigrationVm>> done);

// "vm.vcs.migrate": `target_node` pins the destination host when given (an
// empty one too; the platform admits it for administrative credentials
// only). The reply's phase is the starting one, never terminal.
void migrate(const ClientHandle& client, uuid::Uuid vm_id, std::optional<std::string> target_node,
             Completion<rpc::ops::vm::vcs::migrate::Success> done);

// "vm.vcs.cancel_migration": sends the migration id alone; `vm_id` only
// names the machine on the span. Past the cutover the migration finishes
// regardless.
void cancel_migration(const ClientHandle& client, uuid::Uuid vm_id, uuid::Uuid migration_id,
                      Completion<std::monostate> done);

}  // namespace ze::core::branch
