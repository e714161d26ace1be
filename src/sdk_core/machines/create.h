// Creating a machine from one of four targets: the base image or a cached
// template name (booted by "vm.build_commit", whose reply carries the
// machine, its readiness and the dedupe flag), a pinned flake reference
// (built by "template.create", then asked "vm.system_ready"), or a snapshot
// (restored by "vm.vcs.restore", then asked "vm.system_ready").
//
// The entry point for a caller; the awaitable create the progress streams
// build on is in create_awaitable.h.
#pragma once

#include <optional>
#include <string>

#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/machines/create_options.h"
#include "sdk_core/machines/progress_records.h"
#include "support/uuid.h"

namespace ze::core::machines {

struct CreateOutcome {
  rpc::Vm vm;
  rpc::Readiness readiness;   // NotRequested when nothing was waited for
  bool deduplicated = false;  // the platform replayed an earlier create with this key
};

// A failed create. `machine_id` names a machine the create made before it
// failed (its readiness question failed): it exists and is billed.
struct CreateFailure {
  SdkError error;
  std::optional<uuid::Uuid> machine_id;
};

// The readiness a "vm.system_ready" reply reports: NotReady without a
// detail reads "machine is not running" when the machine is not running.
rpc::Readiness readiness_from_system_ready(const rpc::ops::vm::system_ready::Success& reply);

// The text `Machines.create` raises when a wait was asked and the guest
// did not finish booting.
std::string not_booted_text(const uuid::Uuid& id, const rpc::readiness::NotReady& not_ready);

// The create as a call: runs the create with no progress sink. A failure
// after the machine came to exist logs a WARN naming it, since the caller
// gets no handle to delete it by. A cancelled create still reads the reply
// of a request it sent, so a machine made meanwhile comes back in `done`
// (OnCancel::finish_request).
void create_machine(const ClientHandle& client, VmCreateOptions options, Completion<CreateOutcome> done);

}  // namespace ze::core::machines
