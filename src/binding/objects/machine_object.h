// The machine calls that several objects share: the Machine object's
// layout and state, the close effect, and the calls that end in a new
// handle.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "binding/method.h"
#include "binding/objects/machine_handle.h"
#include "binding/objects/method_support.h"
#include "binding/records/create_machine_options.h"
#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/machines/create.h"

namespace ze::binding {

// Machine methods receive the object itself: closing needs its close state
// and `__aenter__` the object.
template <>
struct SelfState<MachineObject> {
  static PyResult<const MachineObject*> of(PyObject* self, ClassDef& cls);
};

// The close effect of an owned handle: delete the machine; one already
// gone counts as deleted.
void delete_owned(const std::shared_ptr<MachineState>& state, core::Completion<std::monostate> done);

// A call that resolves to a machine record and becomes a handle of it.
// A handle whose outcome is dropped undelivered is released as a dropped
// handle is, deleting nothing (MachineHandle's destructor).
template <class Start>
PyResult<PyObject*> machine_handle_call(const core::ClientHandle& client, bool owned, Start start) {
  return start_async<rpc::Vm>([client, owned](rpc::Vm vm) -> Result<MachineHandle, core::ZeError> {
    auto state = std::make_shared<MachineState>();
    state->client = client;
    state->id = uuid::Uuid(vm.id);
    state->owned = owned;
    return MachineHandle(std::move(state));
  }, start);
}

// The options argument: an instance of CreateMachineOptions (a subclass
// passes; a dict does not), copied now. `optional`: None or no argument
// means every field unset. A refusal is the bare TypeError: a method whose
// parameter converts through this is named by the frame, a body that calls
// it names the parameter itself.
PyResult<CreateMachineOptions> create_options_arg(PyObject* arg, bool optional);

// A finished create as an owned handle; Unavailable, naming the machine,
// when a boot wait was asked (boot_wait_asked) and the guest did not
// finish. Any thread.
Result<MachineHandle, core::ZeError> created_handle(const core::ClientHandle& client, bool wait_asked,
                                                    core::machines::CreateOutcome outcome);
bool boot_wait_asked(const CreateMachineOptions& options);

// The awaitable create: options converted (their refusals raised from the
// await), then the create; resolves to an owned handle, or raises
// Unavailable when a boot wait was asked and the guest did not finish.
PyResult<PyObject*> create_call(const core::ClientHandle& client, const CreateMachineOptions& options,
                                 const std::optional<std::string>& ze_region);

}  // namespace ze::binding
