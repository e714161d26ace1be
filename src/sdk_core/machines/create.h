// Creating a machine from one of four targets: the base image or a cached
// template name (booted by "vm.build_commit", whose reply carries the
// machine, its readiness and the dedupe flag), a pinned flake reference
// (built by "template.create", then asked "vm.system_ready"), or a snapshot
// (restored by "vm.vcs.restore", then asked "vm.system_ready").
//
// Coroutines for the call bodies of this folder and the binding's create
// tasks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>

#include "rpc_types/machine.h"
#include "sdk_core/cancel_watch.h"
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

// Where a create's progress goes: events of its pumps and the yields of a
// template build. Called on the create's task; must not wait. Empty drops
// them.
using CreateSink = std::function<void(CreateItem)>;

// What a cancelled caller leaves of a create.
enum class OnCancel : std::uint8_t {
  // The create ends where it had got to, a request in flight abandoned.
  stop,
  // A request that makes the machine, once sent, is still answered: the
  // platform makes the machine whether or not anyone waits, and only its
  // reply names it. The create then ends with that machine, its readiness
  // NotRequested whatever the boot did, for its caller's side to release;
  // nothing further is sent.
  finish_request,
};

boost::asio::awaitable<Result<CreateOutcome, CreateFailure>> create_vm_from_target_with_progress(
    ClientInner& inner, VmCreateOptions options, CreateSink sink, CancelWatch* cancel,
    OnCancel on_cancel = OnCancel::stop);

// The readiness a "vm.system_ready" reply reports: NotReady without a
// detail reads "machine is not running" when the machine is not running.
rpc::Readiness readiness_from_system_ready(const rpc::ops::vm::system_ready::Success& reply);

// The text `Machines.create` raises when a wait was asked and the guest
// did not finish booting.
std::string not_booted_text(const uuid::Uuid& id, const rpc::readiness::NotReady& not_ready);

}  // namespace ze::core::machines

namespace ze::core::machines {

// The awaitable create: runs the create with no progress sink. A failure
// after the machine came to exist logs a WARN naming it, since the caller
// gets no handle to delete it by. A cancelled create still reads the reply
// of a request it sent, so a machine made meanwhile comes back in `done`
// (OnCancel::finish_request).
void create_machine(const ClientHandle& client, VmCreateOptions options, Completion<CreateOutcome> done);

}  // namespace ze::core::machines
