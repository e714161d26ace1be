// Volumes: the account's persistent disks and their snapshots, read only.
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/volumes.h"

namespace ze::binding {
namespace {
namespace volumes_class {

// Gives Python read access to volumes and their snapshots through core::volumes. Methods that take
// an id parse it first and refuse a malformed one before core is called; otherwise they return a
// closure holding the client handle and the parsed id, which starts the request when given a
// completion. No call here creates, changes or deletes a volume. build() assembles the type that
// build_class returns.
Async<rpc::Volume> get(const core::ClientHandle& client, std::string id) {
  auto volume_id = parse_id_arg("volume id", id);
  if (!volume_id) return refuse(std::move(volume_id).error());
  return [client, volume_id = *volume_id](auto done) { core::volumes::get(client, volume_id, std::move(done)); };
}
constexpr auto kGet = method<&get>(
    kVolumesClass, "get",
    "One volume by id, as a `Volume`. A volume that does not exist and one\n"
    "that is not the caller's give the same answer, NotFound.",
    arg("id"));

// Takes no argument, so there is nothing to refuse; failures come through the completion.
Async<std::vector<rpc::Volume>> list(const core::ClientHandle& client) {
  return [client](auto done) { core::volumes::list(client, std::move(done)); };
}
constexpr auto kList = method<&list>(
    kVolumesClass, "list", "Every volume the caller owns, attached or not, in the platform's order.");

// The id is the volume's, not a snapshot's. Both are parsed by the same helper, so a snapshot id
// would pass this check and be looked up as a volume.
Async<std::vector<rpc::Snapshot>> list_snapshots(const core::ClientHandle& client, std::string id) {
  auto volume_id = parse_id_arg("volume id", id);
  if (!volume_id) return refuse(std::move(volume_id).error());
  // Captures the parsed id by value, because the local result it comes from is gone once this
  // function returns.
  return [client, volume_id = *volume_id](auto done) {
    core::volumes::list_snapshots(client, volume_id, std::move(done));
  };
}
constexpr auto kListSnapshots = method<&list_snapshots>(
    kVolumesClass, "list_snapshots",
    "Every snapshot captured from the volume `id`, as `VolumeSnapshot`\n"
    "records, in the platform's order.",
    arg("id"));

// Instances are HandleObjects, and both the size and the release function given here depend on
// that.
PyObject* build() {
  return build_object_type(kVolumesClass.name,
                           "Persistent disks and their snapshots, read only: a volume's life\n"
                           "belongs to the machine that needs it.",
                           sizeof(HandleObject), method_table<kGet, kList, kListSnapshots>(), nullptr,
                           release_handle_object);
}

}  // namespace volumes_class
}  // namespace

template <>
PyObject* build_class<ClassId::Volumes>() {
  return volumes_class::build();
}

}  // namespace ze::binding
