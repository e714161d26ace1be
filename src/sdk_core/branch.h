// A machine's branch operations: its live migration to another node.
//
// A migration is a process the platform runs, not a call that blocks:
// `migrate` returns once the attempt is recorded, `migration` follows it,
// `cancel_migration` asks the coordinator to abandon it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "rpc_types/vcs.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::branch {

// Every entry point returns at once; `done` runs on a runtime thread. Each
// runs in an INFO span named after it that records the machine's id.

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
