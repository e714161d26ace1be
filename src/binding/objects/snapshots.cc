// Snapshots: listing a machine's snapshots and restoring one into a new
// machine.
#include <memory>
#include <optional>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/machine_object.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/control.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/progress_streams.h"

namespace ze::binding {
namespace {

// The restore's own failures arrive as its terminal frame; a failure of the
// stream itself would be a fault, and ends it loudly.
constexpr StreamClass<core::machines::ProgressFrame> kRestoreProgress{
    stream_doc<"Snapshots.restore_streaming">(), core::StreamErrors::raise, &kSnapshotsRestoreStreamingStreamClass};

}  // namespace

// Uses the descriptor that restore_streaming() puts into its streams, so changing kRestoreProgress
// changes the type and its instances together.
template <>
PyObject* build_class<ClassId::SnapshotsRestoreStreamingStream>() {
  return StreamEntries<&kRestoreProgress>::build();
}

namespace {
namespace snapshots_class {

using Client = core::ClientHandle;
using core::machines::ProgressFrame;

// The id is parsed at the call, before a closure exists, so core::branch::log never sees text that
// is not an id. The parsed value is captured in place of the string.
Async<std::vector<rpc::SnapshotVm>> list(const Client& client, std::string machine_id) {
  auto id = parse_id_arg("machine id", machine_id);
  if (!id) return refuse(std::move(id).error());
  const uuid::Uuid vm = *id;
  return [client, vm](auto done) { core::branch::log(client, vm, std::move(done)); };
}
constexpr auto kList = method<&list>(kSnapshotsClass, "list",
                                     "A machine's snapshots, newest first, as `Snapshot` records.",
                                     arg("machine_id"));

// Returns a Python object rather than an Async because machine_handle_call builds the result
// itself, turning the outcome of the core call into a machine handle.
PyResult<PyObject*> restore(const Client& client, std::string id, std::optional<std::string> name) {
  auto snapshot = parse_id_arg("snapshot id", id);
  // An early return must have the same type as machine_handle_call's result, so the refusal goes
  // through refuse_async instead of refuse. The std::monostate just fills in the value type, as
  // this path carries an error and no value.
  if (!snapshot) return refuse_async<std::monostate>(std::move(snapshot).error());
  const uuid::Uuid snap = *snapshot;
  // The restored machine is the caller's: the handle owns it.
  return machine_handle_call(client, true, [client, snap, name = std::move(name)](auto done) mutable {
    // The name is moved out, so the closure is mutable and good for one start.
    core::machines::restore_snapshot(client, snap, std::move(name), std::move(done));
  });
}
constexpr auto kRestore = method<&restore>(
    kSnapshotsClass, "restore",
    "Restore a snapshot (its id, not its machine's) into a new machine, as\n"
    "an owned `Machine`: closing the handle deletes the restored machine.\n"
    "Only a ready snapshot can be restored.",
    arg("id"), arg("name"));

// Works in two steps: the first closure waits for the client's transport, and the second, which
// needs that step's success value, opens the stream. A bad id is refused before either exists.
// Unlike restore(), no machine handle is made here, so dropping the result does not delete the
// restored machine.
Async<NewStream<ProgressFrame>> restore_streaming(const Client& client, std::string id,
                                                 std::optional<std::string> name) {
  auto snapshot = parse_id_arg("snapshot id", id);
  if (!snapshot) return refuse(std::move(snapshot).error());
  const uuid::Uuid snap = *snapshot;
  // Both closures hold their own copy of the client, since they run after the reference passed to
  // this function may have ended.
  return Async<NewStream<ProgressFrame>>(
      [client](auto done) { core::machines::client_transport_ready(client, std::move(done)); },
      [client, snap, name = std::move(name)](std::monostate) -> Result<NewStream<ProgressFrame>, core::ZeError> {
        // core::machines::restore_streaming is called here, not when the Python method is called,
        // so a transport that fails to get ready leaves the restore unrequested. The closure is
        // not mutable, so the name is passed as a const value and stays intact.
        return new_stream(kRestoreProgress, core::machines::restore_streaming(client, snap, name));
      });
}
constexpr auto kRestoreStreaming = method<&restore_streaming>(
    kSnapshotsClass, "restore_streaming",
    "Restore a snapshot into a new machine, reporting each phase as a\n"
    "`MachineProgress`. The restore goes on if the stream is dropped; the\n"
    "terminal frame carries the new machine or the error.",
    arg("id"), arg("name"));

// Lists the three methods Python sees. The progress stream is a separate type with its own ClassId
// and its own build_class specialization above.
PyObject* build() {
  return build_object_type(kSnapshotsClass.name, "Machine snapshots: listing and restoring.", sizeof(HandleObject),
                           method_table<kList, kRestore, kRestoreStreaming>(), nullptr, release_handle_object);
}

}  // namespace snapshots_class
}  // namespace

template <>
PyObject* build_class<ClassId::Snapshots>() {
  return snapshots_class::build();
}

}  // namespace ze::binding
