#include "binding/objects/machine_handle.h"

#include "binding/class_defs.h"
#include "binding/classes.h"
#include "binding/objects/machine_object.h"
#include "tracing/tracing.h"

namespace ze::binding {

namespace {
constexpr const char* kMachineTarget = "ze_sdk::machine";
}  // namespace

MachineHandle::~MachineHandle() {
  if (!state_) return;
  warn_unclosed(kUnclosedMachine);
  if (!state_->owned) return;  // an adopted machine's close leaves it running
  const std::string id = state_->id.hyphenated();
  tracing::event(tracing::Level::warn, kMachineTarget, "a created machine was never handed to its caller; deleting it",
                 {{"vm_id", id}});
  delete_owned(state_, core::Completion<std::monostate>(
                           [id](Result<std::monostate, core::SdkError> outcome) {
                             if (outcome) return;
                             tracing::event(tracing::Level::warn, kMachineTarget,
                                            "a created machine that was never handed to its caller could not be "
                                            "deleted; it keeps running until deleted",
                                            {{"vm_id", id}, {"error", outcome.error().chain()}});
                           },
                           nullptr));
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
