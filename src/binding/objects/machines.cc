// Machines: the account's machines as data, and the ways to a handle.
#include <memory>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/machine_options.h"
#include "binding/objects/machine_object.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/progress_streams.h"
#include "sdk_core/machines/telemetry.h"

namespace ze::binding {
namespace {

// The options argument of create and create_stream: the record class only,
// copied now.
struct OptionsArg {
  CreateMachineOptions value;
};

// The create's own failures arrive as its terminal frame; a failure of the
// stream itself would be a fault, and ends it loudly.
constexpr StreamClass<core::machines::ProgressFrame> kCreateProgress{
    stream_doc<"Machines.create_stream">(), core::StreamErrors::raise, &kMachinesCreateStreamStreamClass};

}  // namespace

// Specialised outside the unnamed namespace, since a specialisation has to sit in a namespace that
// encloses its template. The stream's config is passed by address as a template argument, which
// needs an object with static storage, such as the constant above.
template <>
PyObject* build_class<ClassId::MachinesCreateStreamStream>() {
  return StreamEntries<&kCreateProgress>::build();
}

// Has to be declared before `create` and `create_stream_method` are wrapped, because a
// specialisation must precede the first use that would instantiate the template. The unnamed
// namespace is closed for it and opened again below.
template <>
struct Conv<OptionsArg> : ConvBase<OptionsArg> {
  static PyResult<OptionsArg> from_py(PyObject* o) {
    auto options = create_options_arg(o, false);
    if (!options) return fail(std::move(options).error());
    return OptionsArg{std::move(*options)};
  }
};

namespace {
namespace machines_class {

using Client = core::ClientHandle;
using core::machines::ProgressFrame;

// The returned closure is the pending call. It holds its own copy of the client handle, so the
// shared state stays alive even if the Python object goes first; the outcome goes to `done`.
Async<std::vector<rpc::Vm>> list(const Client& client) {
  return [client](auto done) { core::machines::list_machines(client, std::move(done)); };
}
constexpr auto kList = method<&list>(kMachinesClass, "list",
                                     "Every machine the caller owns, in any state.\n\nAs `MachineInfo` records.");

// The text goes to the core lookup unparsed, unlike in `connect`, because it may be a name as well
// as an id. The closure is mutable so that the string can be moved out, which leaves it good for
// one run.
Async<rpc::Vm> get(const Client& client, std::string machine) {
  return [client, machine = std::move(machine)](auto done) mutable {
    core::machines::get_machine(client, std::move(machine), std::move(done));
  };
}
constexpr auto kGet = method<&get>(
    kMachinesClass, "get",
    "One machine by id, name, or `vm_...` typed id.\n\n"
    "As `MachineInfo`. A typed id is \"vm_\" and 26 characters. Nothing\n"
    "matching raises `NotFound`.",
    arg("machine"));

// Finishes within the call and returns a plain Result, not an Async. Only the form of the id is
// checked, not whether such a machine exists, so a wrong but well-formed id still yields a handle.
Result<MachineHandle, core::ZeError> connect(const Client& client, std::string id) {
  auto parsed = parse_id_arg("machine id", id);
  if (!parsed) return fail(std::move(parsed).error());
  auto state = std::make_shared<MachineState>();
  state->client = client;
  state->id = *parsed;
  return MachineHandle(std::move(state));
}
constexpr auto kConnect = method<&connect>(
    kMachinesClass, "connect",
    "A handle of the machine with this id, made without any call. The\n"
    "handle owns nothing: closing it leaves the machine running.",
    arg("id"));

// Each call makes a new namespace object with one more reference to the same client state.
PyResult<PyObject*> migrations(const Client& client) { return new_handle_object(kMigrationsClass, client); }
constexpr auto kMigrations =
    method<&migrations>(kMachinesClass, "migrations", "Moving machines between nodes: start, follow, cancel.");

// `create_call` already returns a Python object, so it is handed back as it is.
PyResult<PyObject*> create(const Client& client, OptionsArg options) {
  return create_call(client, options.value, env_text("ZE_REGION"));
}
constexpr auto kCreate = method<&create>(
    kMachinesClass, "create",
    "Create a machine and return a handle onto it, booted.\n\n"
    "The handle is an owned `Machine`: closing it deletes the machine. With\n"
    "a boot wait (the default, five minutes), a guest that does not finish\n"
    "booting in time raises `Unavailable` naming the machine.",
    arg("options"));

// Works in two steps: the options are converted first, so bad ones are refused before the
// transport is waited for, and the stream is made only in the second closure, after the wait.
Async<NewStream<ProgressFrame>> create_stream_method(const Client& client, OptionsArg options) {
  auto converted = create_options_to_core(options.value, env_text("ZE_REGION"));
  if (!converted) return refuse(std::move(converted).error());
  // The continuation below is not mutable, so its captures are const; the shared pointer still
  // lets it move the options out. They are spent after that, so it must run only once.
  auto core_options = std::make_shared<core::machines::VmCreateOptions>(std::move(*converted));
  return Async<NewStream<ProgressFrame>>(
      [client](auto done) { core::machines::client_transport_ready(client, std::move(done)); },
      [client, core_options](std::monostate) -> Result<NewStream<ProgressFrame>, core::ZeError> {
        return new_stream(kCreateProgress, core::machines::create_streaming(client, std::move(*core_options)));
      });
}
constexpr auto kCreateStream = method<&create_stream_method>(
    kMachinesClass, "create_stream",
    "Create a machine, streaming progress as it happens.\n\n"
    "Each phase is a `MachineProgress`. Nothing is sent before the first\n"
    "`__anext__`; the last frame carries the machine, its readiness and\n"
    "`deduplicated`, or the error.",
    arg("options"));

Async<std::vector<rpc::UsageSnapshot>> metrics(const Client& client) {
  return [client](auto done) { core::machines::list_machine_metrics(client, std::move(done)); };
}
constexpr auto kMetrics = method<&metrics>(kMachinesClass, "metrics",
                                           "The latest resource usage of every machine the caller can see.\n\n"
                                           "As `MachineUsage` rates, one per machine that has reported.");

Async<std::vector<rpc::LocalVmEndpoint>> local_endpoints(const Client& client) {
  return [client](auto done) { core::machines::list_local_endpoints(client, std::move(done)); };
}
constexpr auto kLocalEndpoints = method<&local_endpoints>(
    kMachinesClass, "local_endpoints",
    "Machine addresses reachable directly from the caller's own network.\n\n"
    "As `LocalEndpoint` records; empty away from the platform.");

// The null constructor keeps Python from instantiating the class, so an instance has to be made
// from C++. Size and deallocator belong together: both assume the HandleObject layout.
PyObject* build() {
  return build_object_type(kMachinesClass.name, "The `machines` namespace: the account's machines as data.", sizeof(HandleObject),
                           method_table<kList, kGet, kConnect, kMigrations, kCreate, kCreateStream, kMetrics,
                                        kLocalEndpoints>(),
                           nullptr, release_handle_object);
}

}  // namespace machines_class
}  // namespace

template <>
PyObject* build_class<ClassId::Machines>() {
  return machines_class::build();
}

}  // namespace ze::binding
