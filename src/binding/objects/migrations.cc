// Migrations: moving a running machine to another node.
#include <optional>
#include <string>
#include <variant>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/machines/branch.h"

namespace ze::binding {
namespace {
namespace migrations_class {

// The machine id is parsed before anything is started, so a malformed one is refused without
// reaching the core call. `target_node` gets no check here: it is passed on as given, and stays an
// empty optional when the caller names no node.
Async<rpc::ops::vm::vcs::migrate::Success> start(const core::ClientHandle& client, std::string machine_id,
                                                 std::optional<std::string> target_node) {
  auto vm_id = parse_id_arg("machine id", machine_id);
  if (!vm_id) return refuse(std::move(vm_id).error());
  // Mutable because `target_node` is moved out when the closure runs; the parsed id is simply
  // copied in.
  return [client, vm_id = *vm_id, target_node = std::move(target_node)](auto done) mutable {
    core::branch::migrate(client, vm_id, std::move(target_node), std::move(done));
  };
}
constexpr auto kStart = method<&start>(
    kMigrationsClass, "start",
    "Starts moving the machine onto another node and returns as soon as\n"
    "the migration exists, while the machine is still on its source node;\n"
    "`get` follows it. `target_node` pins the destination by host name and\n"
    "needs an administrative credential; without it the platform's\n"
    "scheduler picks. Raises Conflict when the machine is already\n"
    "migrating.",
    arg("machine_id"), arg("target_node"));

// Tells two cases apart: an empty optional is a successful answer meaning the machine has no
// migration, while a malformed id is refused as an error.
Async<std::optional<rpc::MigrationVm>> get(const core::ClientHandle& client, std::string machine_id) {
  auto vm_id = parse_id_arg("machine id", machine_id);
  if (!vm_id) return refuse(std::move(vm_id).error());
  return [client, vm_id = *vm_id](auto done) { core::branch::migration(client, vm_id, std::move(done)); };
}
constexpr auto kGet = method<&get>(
    kMigrationsClass, "get",
    "The machine's current migration, or the last one attempted, as a\n"
    "`Migration`; None when it has none. Takes the machine's id, not a\n"
    "migration's.",
    arg("machine_id"));

// Needs both ids because the core call takes the pair. They are parsed in order and the first
// failure returns at once, so if both are malformed the error names the machine id and the
// migration id is never looked at.
Async<std::monostate> cancel(const core::ClientHandle& client, std::string machine_id, std::string migration_id) {
  auto vm_id = parse_id_arg("machine id", machine_id);
  if (!vm_id) return refuse(std::move(vm_id).error());
  auto attempt = parse_id_arg("migration id", migration_id);
  if (!attempt) return refuse(std::move(attempt).error());
  return [client, vm_id = *vm_id, attempt = *attempt](auto done) {
    core::branch::cancel_migration(client, vm_id, attempt, std::move(done));
  };
}
constexpr auto kCancel = method<&cancel>(
    kMigrationsClass, "cancel",
    "Asks the platform to abandon the in-flight migration `migration_id`\n"
    "of the machine `machine_id`. A request, not a guarantee: past the\n"
    "cutover the migration finishes. Raises NotFound when no such\n"
    "migration is in flight.",
    arg("machine_id"), arg("migration_id"));

// Without a constructor the class can't be instantiated from Python; its objects come from the
// `migrations` method of the machines class, through `new_handle_object`.
PyObject* build() {
  return build_object_type(kMigrationsClass.name,
                           "Live migration of machines between nodes: a process the platform\n"
                           "runs, started, followed and cancelled here.",
                           sizeof(HandleObject), method_table<kStart, kGet, kCancel>(), nullptr,
                           release_handle_object);
}

}  // namespace migrations_class
}  // namespace

// The builder above has internal linkage, so this specialisation is how the class is reached from
// other source files.
template <>
PyObject* build_class<ClassId::Migrations>() {
  return migrations_class::build();
}

}  // namespace ze::binding
