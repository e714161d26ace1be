/*
 * Turns a Python create request into a core call and its outcome into an owned machine handle, and
 * deletes a machine by the client and id in its state. Options are checked and converted before
 * the core call starts. Whether a boot wait was asked for is settled at that point too, and
 * decides later whether a machine that is not ready becomes an error or a handle.
 */
#include "binding/class_defs.h"
#include "binding/machine_options.h"
#include "binding/objects/machine_object.h"
#include "sdk_core/machines/control.h"
#include "sdk_core/machines/create.h"

namespace ze::binding {

void delete_owned(const std::shared_ptr<MachineState>& state, core::Completion<std::monostate> done) {
  // Taken before `done` moves into the lambda; afterwards it would be read from a moved-from
  // completion.
  auto cancel = done.cancel_ptr();
  core::Completion<std::monostate> gone_is_fine(
      [done = std::move(done)](Result<std::monostate, core::SdkError> outcome) mutable {
        // A machine already gone counts as deleted, so a second delete succeeds. Other errors pass
        // through unchanged.
        if (!outcome && core::kind_of(outcome.error().error_code()) == core::ZeErrorKind::not_found) {
          outcome = std::monostate{};
        }
        done(std::move(outcome));
      },
      cancel);
  core::machines::delete_machine(state->client, state->id, std::move(gone_is_fine));
}

PyResult<CreateMachineOptions> create_options_arg(PyObject* arg, bool optional) {
  if (optional && (arg == nullptr || arg == Py_None)) return CreateMachineOptions{};
  if (!is_instance(arg, kCreateMachineOptionsClass)) {
    return fail(type_mismatch(arg, "CreateMachineOptions"));
  }
  return Conv<CreateMachineOptions>::from_py(arg);
}

Result<MachineHandle, core::ZeError> created_handle(const core::ClientHandle& client, bool wait_asked,
                                                    core::machines::CreateOutcome outcome) {
  const uuid::Uuid id(outcome.vm.id);
  const auto* not_ready = std::get_if<rpc::readiness::NotReady>(&outcome.readiness);
  // Without a wait, a machine that is not ready still gets its handle, with the reason kept in
  // `readiness`.
  if (not_ready && wait_asked) {
    // The machine stays: the message names it, and nothing deletes it.
    return fail(core::ZeError{core::ZeErrorKind::unavailable, core::machines::not_booted_text(id, *not_ready)});
  }
  auto state = std::make_shared<MachineState>();
  state->client = client;
  state->id = id;
  state->owned = true;
  state->deduplicated = outcome.deduplicated;
  state->readiness = outcome.readiness;
  return MachineHandle(std::move(state));
}

bool boot_wait_asked(const CreateMachineOptions& options) {
  // Unset counts as a wait: unset or 5000 gives true, an explicit 0 gives false.
  return !options.ready_wait_ms || *options.ready_wait_ms > 0;
}

PyResult<PyObject*> create_call(const core::ClientHandle& client, const CreateMachineOptions& options,
                                 const std::optional<std::string>& ze_region) {
  const bool wait_asked = boot_wait_asked(options);
  auto converted = create_options_to_core(options, ze_region);
  if (!converted) return refuse_async<std::monostate>(std::move(converted).error());
  auto core_options = std::make_shared<core::machines::VmCreateOptions>(std::move(*converted));
  // The last lambda captures this function's locals by reference, so it must run before
  // create_call returns.
  return start_async<core::machines::CreateOutcome>(
      [client, wait_asked](core::machines::CreateOutcome outcome) -> Result<MachineHandle, core::ZeError> {
        return created_handle(client, wait_asked, std::move(outcome));
      },
      [&](auto done) { core::machines::create_machine(client, std::move(*core_options), std::move(done)); });
}

PyResult<const MachineObject*> SelfState<MachineObject>::of(PyObject* self, ClassDef& cls) {
  if (!is_instance(self, cls)) return fail(type_mismatch(self, cls.name));
  // The cast is valid only because the type check above has passed.
  return reinterpret_cast<const MachineObject*>(self);
}

}  // namespace ze::binding
