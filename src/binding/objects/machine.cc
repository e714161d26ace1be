// Machine: the handle of one machine. The behaviour lives in the core's
// machine operations; each method converts its arguments and starts the
// core entry point. This file holds the object itself (its synchronous
// reads, the static constructors and the close); the other areas' methods
// are in the machine_*.cc files beside it (machine_methods.h).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/machine_options.h"
#include "binding/objects/ambient_client.h"
#include "binding/objects/machine_methods.h"
#include "binding/objects/machine_secrets.h"
#include "binding/objects/object.h"
#include "binding/objects/resource_object.h"
#include "binding/records/record_types.h"
#include "sdk_core/machines/control.h"
#include "sdk_core/machines/flake_ref.h"
#include "sdk_core/machines/lookup.h"

namespace ze::binding {

namespace machine_class {
namespace {

// ---- synchronous: no network, the closed flag not looked at ----

std::string id(const Self& self) { return state_of(self)->id.hyphenated(); }
constexpr auto kId =
    method<&id>(kMachineClass, "id", "This machine's id.\n\nIts UUID, as 36 lower-case hyphenated characters.");

// This is a plain read of the shared state, with no request behind it. Handles from attach() never
// set the field, so they show MachineState's initial value.
bool deduplicated(const Self& self) { return state_of(self)->deduplicated; }
constexpr auto kDeduplicated = method<&deduplicated>(
    kMachineClass, "deduplicated",
    "Whether the create that made this handle replayed an earlier create\n"
    "with the same idempotency key instead of booting a new machine.");

rpc::Readiness readiness(const Self& self) { return state_of(self)->readiness; }
constexpr auto kReadiness = method<&readiness>(
    kMachineClass, "readiness",
    "How the create that made this handle ended its wait for the guest to\n"
    "boot, as a new `MachineReadiness`. `NOT_REQUESTED` for a handle that no\n"
    "create of its own made; it never changes over the handle's life.");

// The secrets object is given only the client and the id. It carries neither the ownership flag
// nor the close state, so using it cannot close this handle or delete the machine.
PyResult<PyObject*> secrets(const Self& self) {
  return new_machine_secrets(MachineScope{state_of(self)->client, state_of(self)->id});
}
constexpr auto kSecrets = method<&secrets>(
    kMachineClass, "secrets",
    "This machine's own secrets, as a `MachineSecrets`. A value set there\n"
    "touches this machine alone and is gone the next time the machine is\n"
    "rebuilt from its image.");

// ---- static: each call builds a client from the environment ----
//
// Its variables are read at call time; its configuration files, the
// client's construction and everything after it run in the body, so a
// client that cannot be built is raised from the await
// (objects/ambient_client.h).

PyResult<PyObject*> create_owned(std::optional<std::string> template_ref, PyObject* options_arg, const char* misuse) {
  // The options are converted now, while the borrowed Python object is valid and on the caller's
  // thread. A bad value fails the call itself, with the argument named, and not the await. A null
  // pointer stands for omitted options.
  auto options = create_options_arg(options_arg, true);
  if (!options) return fail(std::move(options).error().named("options"));
  // The misuse is refused before any client exists.
  if (options->template_) {
    return refuse_async<std::monostate>(core::ZeError{core::ZeErrorKind::invalid_argument, misuse});
  }
  // This must follow the check above: set earlier, the name given to template() would itself be
  // taken for a misuse and refused. For nixos() it stores an empty optional.
  options->template_ = std::move(template_ref);
  // Read before the next statement moves the options away. The answer is needed again when the
  // finished create is turned into a handle.
  const bool wait_asked = boot_wait_asked(*options);
  // ambient_body copies this function into its continuation, so the options sit behind a shared
  // pointer to const and the copies share one set. ZE_REGION is read at this point, on the
  // caller's thread, and not later on the pool.
  auto create = [options = std::make_shared<const CreateMachineOptions>(std::move(*options)),
                 ze_region = env_text("ZE_REGION")](
                    const core::ClientHandle& client,
                    core::Completion<core::machines::CreateOutcome> done) -> std::optional<core::ZeError> {
    // The conversion runs in the body, after the client is built. Its error is returned instead of
    // completing done, and ambient_body then reports it, so it surfaces from the await.
    auto converted = create_options_to_core(*options, ze_region);
    if (!converted) return std::move(converted).error();
    // From here the completion belongs to the core. The empty optional tells ambient_body that the
    // operation has started; returning an error after this would complete the call a second time.
    core::machines::create_machine(client, std::move(*converted), std::move(done));
    return std::nullopt;
  };
  using Created = AmbientOutcome<core::machines::CreateOutcome>;
  // The first function turns the outcome into an owned handle, the second is the work. The
  // environment snapshot is an argument of this call, so it is taken before anything is started.
  return start_async<Created>(
      [wait_asked](Created created) -> Result<MachineHandle, core::ZeError> {
        if (!created) return fail(std::move(created).error());
        return created_handle(created->client, wait_asked, std::move(created->value));
      },
      ambient_body<core::machines::CreateOutcome>(capture_ambient_environment(), std::move(create)));
}

// Carries the options object through argument conversion untouched, so that create_owned does the
// real parsing for both template() and nixos(). The pointer adds no reference and must not be
// captured by a body that outlives the call.
struct AnyOptions {
  PyObject* object = nullptr;  // borrowed for the call
};

}  // namespace
}  // namespace machine_class

// A specialization has to be declared in a namespace that encloses Conv, and before the method
// declarations below first use it. That is why machine_class is closed above and opened again
// after it.
template <>
struct Conv<machine_class::AnyOptions> : ConvBase<machine_class::AnyOptions> {
  // Accepts an object of whatever type and cannot fail; a wrong type is reported later by
  // create_options_arg.
  static PyResult<machine_class::AnyOptions> from_py(PyObject* o) { return machine_class::AnyOptions{o}; }
};

namespace machine_class {
namespace {

// The message passed along is the one raised when the options name a template too, so two sources
// for the template are refused instead of one silently winning.
PyResult<PyObject*> template_(std::string template_ref, std::optional<AnyOptions> options) {
  return create_owned(std::move(template_ref), options ? options->object : nullptr,
                      "pass the template to template(), not options.template");
}
constexpr auto kTemplate = static_method<&template_>(
    kMachineClass, "template",
    "Boot a machine from a template.\n\n"
    "`template` is a cached template name (\"ze/base:latest\") or a flake\n"
    "reference pinned to a commit; `options` may say everything else but\n"
    "the template. The client is built from the environment. Resolves to\n"
    "an owned `Machine`: closing it deletes the machine.",
    arg("template"), arg("options"));

// With no template of its own to pass, this method still refuses options that name one, and points
// the caller to template().
PyResult<PyObject*> nixos(std::optional<AnyOptions> options) {
  return create_owned(std::nullopt, options ? options->object : nullptr,
                      "nixos() boots the base image; use template() for a named one");
}
constexpr auto kNixos = static_method<&nixos>(
    kMachineClass, "nixos",
    "Boot a machine on the NixOS base image.\n\n"
    "The client is built from the environment. Resolves to an owned\n"
    "`Machine`: closing it deletes the machine.",
    arg("options"));

// The reference is not parsed or checked here; telling an id from a name is left to get_machine.
// The starter has nothing to refuse, so it always returns an empty optional.
PyResult<PyObject*> attach(std::string reference) {
  auto find = [reference = std::move(reference)](const core::ClientHandle& client,
                                                 core::Completion<rpc::Vm> done) -> std::optional<core::ZeError> {
    core::machines::get_machine(client, reference, std::move(done));
    return std::nullopt;
  };
  using Found = AmbientOutcome<rpc::Vm>;
  return start_async<Found>(
      [](Found found) -> Result<MachineHandle, core::ZeError> {
        if (!found) return fail(std::move(found).error());
        // A fresh state is filled with just the client, the id and the ownership flag. The fields
        // about a create keep their initial values, since no create made this handle.
        auto state = std::make_shared<MachineState>();
        // The handle keeps the client built for this call, and its later methods go through it.
        state->client = found->client;
        state->id = uuid::Uuid(found->value.id);
        // This flag is what sends close_with down the branch that deletes nothing.
        state->owned = false;
        return MachineHandle(std::move(state));
      },
      ambient_body<rpc::Vm>(capture_ambient_environment(), std::move(find)));
}
constexpr auto kAttach = static_method<&attach>(
    kMachineClass, "attach",
    "Adopt a machine that already exists, by name or id.\n\n"
    "`machine` is an id, a typed id (\"vm_\" and 26 characters) or a name;\n"
    "the client is built from the environment. The handle owns nothing:\n"
    "closing it leaves the machine running.",
    arg("machine"));

PyResult<PyObject*> list() {
  auto list_all = [](const core::ClientHandle& client,
                     core::Completion<std::vector<rpc::Vm>> done) -> std::optional<core::ZeError> {
    core::machines::list_machines(client, std::move(done));
    return std::nullopt;
  };
  using Listed = AmbientOutcome<std::vector<rpc::Vm>>;
  // The converter drops the client along with the outcome, because the records are plain data and
  // need no connection afterwards.
  return start_async<Listed>(
      [](Listed listed) -> Result<std::vector<rpc::Vm>, core::ZeError> {
        if (!listed) return fail(std::move(listed).error());
        return std::move(listed->value);  // the client goes with the call
      },
      ambient_body<std::vector<rpc::Vm>>(capture_ambient_environment(), std::move(list_all)));
}
constexpr auto kList = static_method<&list>(
    kMachineClass, "list",
    "Every machine the caller owns, in any state.\n\n"
    "As `MachineInfo` records, with a client built from the environment.");

// ---- closing ----

// Exactly one close does the work; a close that could not start, or a
// delete that failed with anything but NotFound, opens the handle again,
// so a later close retries and a drop still warns.
PyResult<PyObject*> close_with(const Self& self, PyObject* done_value) {
  const auto& close = self.value.close_state();
  // The claim is what makes one close the worker. One that arrives while a delete is still running
  // gets a finished future at once and does not wait for that delete.
  if (!close->claim()) return ready_future(done_value);
  std::shared_ptr<MachineState> state = state_of(self);
  // Without ownership there is nothing to send, so the handle is settled on the spot. If even the
  // finished future cannot be made, the claim is given back, as the caller saw a failure and may
  // try again.
  if (!state->owned) {
    auto future = ready_future(done_value);
    if (future) {
      close->released();
    } else {
      close->reopen();
    }
    return future;
  }
  // The completion can run after the Python object is gone, so it holds its own reference to the
  // close state and not one into self.
  std::shared_ptr<CloseState> shared = close;
  // The value to return also tells which caller this is: close() passes None and aexit() passes
  // False. Both are singletons, so comparing pointers is enough.
  const bool as_exit = done_value == Py_False;
  // The close state is updated before the outcome is passed on, so code resumed by the await
  // already sees it. Every error reopens the handle, with no look at its kind; a delete of a
  // machine already gone must therefore arrive here as a success to count as one.
  auto settle = [shared](Result<std::monostate, core::SdkError> outcome) {
    if (outcome) {
      shared->released();
    } else {
      shared->reopen();
    }
    return outcome;
  };
  // The branches do the same work and differ in the value the future resolves to. Leaving async
  // with must yield False, because a true result would swallow an exception raised in the block.
  // The bodies capture locals by reference, so they may use them only while this function is on
  // the stack; the completions, which live longer, capture settle by value.
  PyResult<PyObject*> future = as_exit
      ? start_async<std::monostate>([](std::monostate) -> Result<bool, core::ZeError> { return false; },
                                    [&](auto done) {
                                      // The wrapper puts settle between the delete and the caller.
                                      // It is given the original cancel pointer, so cancelling the
                                      // awaited call still reaches the delete.
                                      core::Completion<std::monostate> settled(
                                          [settle, done = std::move(done)](auto o) mutable { done(settle(std::move(o))); },
                                          done.cancel_ptr());
                                      delete_owned(state, std::move(settled));
                                    })
      : start_async<std::monostate>([](std::monostate) -> Result<std::monostate, core::ZeError> { return std::monostate{}; },
                                    [&](auto done) {
                                      core::Completion<std::monostate> settled(
                                          [settle, done = std::move(done)](auto o) mutable { done(settle(std::move(o))); },
                                          done.cancel_ptr());
                                      delete_owned(state, std::move(settled));
                                    });
  // With nothing started, settle will never run, so the claim must be given back here. Otherwise
  // later closes would report success and the machine would never be deleted.
  if (!future) close->reopen();  // no loop: nothing started
  return future;
}

PyResult<PyObject*> close(const Self& self) { return close_with(self, Py_None); }

// Resolves to the handle itself, so the name bound by async with is the same object. It does not
// look at the close state, so entering a closed handle is not refused.
PyResult<PyObject*> aenter(const Self& self) {
  return ready_future(reinterpret_cast<PyObject*>(const_cast<Self*>(&self)));
}

// The three exception arguments are ignored: the machine is released in the same way whether the
// block ended normally or raised.
PyResult<PyObject*> aexit(const Self& self, Ignored, Ignored, Ignored) { return close_with(self, Py_False); }

constexpr char kCloseDoc[] =
    "Release the handle, deleting the machine if this handle booted it.\n\n"
    "A machine already gone counts as deleted; a handle that owns nothing\n"
    "deletes nothing. Only the first release does anything.";
constexpr ResourceRows<&close, &aenter, &aexit, kMachineClass, kCloseDoc> kProtocol{};

// This goes straight to the core and skips both the ownership check and the close state. An owned
// handle closed afterwards therefore still sends its own delete.
Async<std::monostate> delete_(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::delete_machine(s->client, s->id, std::move(done)); };
}
constexpr auto kDelete = method<&delete_>(
    kMachineClass, "delete",
    "Delete the machine and its disk. Not reversible.\n\n"
    "Whoever owns it; the handle's closed state is not touched. A machine\n"
    "already gone raises `NotFound`.");

// The value is a C++ object inside memory that Python manages, so its destructor has to be run by
// hand, and before that memory is freed. The guard comes first so that it covers the destructor
// too.
void machine_dealloc(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<MachineObject*>(self)->value);
  free_instance(self);
}

PyObject* build() {
  // The methods of the other areas are joined to this file's own rows into one table, so a new
  // method in one of those areas goes into that area's rows(). The size must match the
  // MachineObject that machine_dealloc destroys, and the null constructor slot means handles come
  // only from methods.
  return build_object_type(
      kMachineClass.name,
      "A live machine: commands, files, logs, status, snapshots.\n\n"
      "A handle made by a create or a restore owns its machine: closing it\n"
      "(or leaving `async with`) deletes the machine. Handles from `connect`\n"
      "and `attach` own nothing.",
      sizeof(MachineObject),
      join_method_rows({method_rows<kId, kDeduplicated, kReadiness, kSecrets, kTemplate, kNixos, kAttach, kList, kProtocol,
                                    kDelete>(),
                        lifecycle::rows(), guest::rows(), sessions::rows(), switching::rows()}),
      nullptr, machine_dealloc);
}

}  // namespace
}  // namespace machine_class

// Stands outside the unnamed namespace because it specializes a template of ze::binding; it is the
// only way in to the build function above.
template <>
PyObject* build_class<ClassId::Machine>() {
  return machine_class::build();
}

}  // namespace ze::binding
