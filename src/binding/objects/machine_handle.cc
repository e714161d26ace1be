#include "binding/objects/machine_handle.h"

#include "binding/class_defs.h"
#include "binding/classes.h"
#include "tracing/tracing.h"

namespace ze::binding {

namespace {
constexpr const char* kMachineTarget = "ze_sdk::machine";
}  // namespace

MachineHandle::~MachineHandle() {
  if (!state_) return;
  warn_unclosed(kUnclosedMachine);
  if (!state_->owned) return;  // an adopted machine was never the caller's to delete
  tracing::event(tracing::Level::warn, kMachineTarget,
                 "a created machine was never handed to its caller; it keeps running until deleted",
                 {{"vm_id", state_->id.hyphenated()}});
}

PyResult<PyObject*> new_machine_object(std::shared_ptr<MachineState> state) {
  auto instance = allocate_instance(type_object(kMachineClass));
  if (!instance) {
    // Nothing holds the machine now: say so, as a dropped outcome does.
    MachineHandle dropped(std::move(state));
    return instance;
  }
  ::new (&reinterpret_cast<MachineObject*>(*instance)->value)
      ResourceValue<MachineState>(std::move(state), kUnclosedMachine);
  return instance;
}

}  // namespace ze::binding
