/*
 * Describes two Python classes with constant tables, one for the reply that starts a migration and
 * one for a migration's state. Each build_class hands its table to the record engine, whose entry
 * points read struct members through the rows. record_class() returns the same table for
 * conversions, so both must name the same record.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using Started = rpc::ops::vm::vcs::migrate::Success;
using Counter = std::optional<std::int64_t>;

constexpr RecordField kStartedMigrationFields[] = {
    from<&Started::migration_id>("id", "Identifies this ATTEMPT, not the machine. This is what `cancel` takes."),
    from<&Started::phase>("phase", "The phase the coordinator recorded when the row was created."),
};
// record_ops must name the struct the rows read: the engine passes values as void*, and each row
// casts back to its own struct, so a mismatch would compile.
constexpr RecordClass kStartedMigrationRecord{"A migration that has just been started.\n\n"
    "`phase` is the starting phase, not a terminal one: a migration is a\n"
    "process, not a call, so this comes back as soon as the migration's\n"
    "row exists, while the machine is still on its source node.",
    kStartedMigrationFields, record_ops<Started>(), &kStartedMigrationClass};

// Counter keeps absent apart from zero: an empty platform optional reads as None, while 0 stays 0.
// An unsigned 64-bit count is clamped, so 2^63 would read as 9223372036854775807.
constexpr RecordField kMigrationFields[] = {
    from<&rpc::MigrationVm::migration_id>("id", "Identifies this attempt, not the machine. This is what `cancel` takes."),
    from<&rpc::MigrationVm::vm_id>("machine_id", "The machine being moved."),
    from<&rpc::MigrationVm::source_node_id>("source_node_id", "The node it is moving off."),
    from<&rpc::MigrationVm::target_node_id>("target_node_id", "The node it is moving onto."),
    from<&rpc::MigrationVm::phase>("phase",
                             "Where the migration has got to. `completed`, `failed` and\n"
                             "`cancelled` are terminal; every other phase means it is in flight."),
    from<&rpc::MigrationVm::actual_pause_us, Counter>("pause_us",
                                "How long the guest was actually paused at cutover, in\n"
                                "microseconds. Present once the cutover has happened: the number\n"
                                "that says whether the migration was live in practice."),
    from<&rpc::MigrationVm::bytes_transferred, Counter>("bytes_transferred", "Bytes moved to the target so far."),
    from<&rpc::MigrationVm::failure_reason>("failure_reason", "Why it failed, when it did."),
    from<&rpc::MigrationVm::created_at>("created_at", "When the migration was started (Unix epoch milliseconds)."),
};
constexpr RecordClass kMigrationRecord{"A machine migration in flight, or the last one attempted.",
                                       kMigrationFields, record_ops<rpc::MigrationVm>(), &kMigrationClass};

}  // namespace

template <>
PyObject* build_class<ClassId::StartedMigration>() {
  // The table is a template argument because CPython's slots carry no context of their own. Each
  // call makes a new type whose method tables are never freed.
  return record_type<&kStartedMigrationRecord>();
}
template <>
PyObject* build_class<ClassId::Migration>() {
  return record_type<&kMigrationRecord>();
}

// Instances keep a pointer to their table, so it must be a constant that lives as long as the
// process.
const RecordClass& RecordTraits<rpc::ops::vm::vcs::migrate::Success>::record_class() { return kStartedMigrationRecord; }
const RecordClass& RecordTraits<rpc::MigrationVm>::record_class() { return kMigrationRecord; }

}  // namespace ze::binding
