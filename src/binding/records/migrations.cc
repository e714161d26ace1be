#include "binding/records/migrations.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "support/saturating.h"
#include "support/uuid.h"

namespace ze::binding {
namespace {

constexpr RecordField kStartedMigrationFields[] = {
    field<&StartedMigration::id>("id", "Identifies this ATTEMPT, not the machine. This is what `cancel` takes."),
    field<&StartedMigration::phase>("phase", "The phase the coordinator recorded when the row was created."),
};
constexpr RecordClass kStartedMigrationRecord{
    "StartedMigration",
    "A migration that has just been started.\n\n"
    "`phase` is the starting phase, not a terminal one: a migration is a\n"
    "process, not a call, so this comes back as soon as the migration's\n"
    "row exists, while the machine is still on its source node.",
    kStartedMigrationFields, record_ops<StartedMigration>(), &kStartedMigrationClass};

constexpr RecordField kMigrationFields[] = {
    field<&Migration::id>("id", "Identifies this attempt, not the machine. This is what `cancel` takes."),
    field<&Migration::machine_id>("machine_id", "The machine being moved."),
    field<&Migration::source_node_id>("source_node_id", "The node it is moving off."),
    field<&Migration::target_node_id>("target_node_id", "The node it is moving onto."),
    field<&Migration::phase>("phase",
                             "Where the migration has got to. `completed`, `failed` and\n"
                             "`cancelled` are terminal; every other phase means it is in flight."),
    field<&Migration::pause_us>("pause_us",
                                "How long the guest was actually paused at cutover, in\n"
                                "microseconds. Present once the cutover has happened: the number\n"
                                "that says whether the migration was live in practice."),
    field<&Migration::bytes_transferred>("bytes_transferred", "Bytes moved to the target so far."),
    field<&Migration::failure_reason>("failure_reason", "Why it failed, when it did."),
    field<&Migration::created_at>("created_at", "When the migration was started (Unix epoch milliseconds)."),
};
constexpr RecordClass kMigrationRecord{"Migration", "A machine migration in flight, or the last one attempted.",
                                       kMigrationFields, record_ops<Migration>(), &kMigrationClass};

std::optional<std::int64_t> clamped(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return clamp_to_i64(*value);
}

}  // namespace

ClassDef kStartedMigrationClass = record_class_def<&kStartedMigrationRecord>();
ClassDef kMigrationClass = record_class_def<&kMigrationRecord>();

const RecordClass& RecordTraits<StartedMigration>::record_class() { return kStartedMigrationRecord; }
const RecordClass& RecordTraits<Migration>::record_class() { return kMigrationRecord; }

StartedMigration started_migration_from_core(const rpc::ops::vm::vcs::migrate::Success& started) {
  return StartedMigration{uuid::Uuid(started.migration_id).hyphenated(), std::string(to_string(started.phase))};
}

std::optional<Migration> migration_from_core(std::optional<rpc::MigrationVm>&& migration) {
  if (!migration) return std::nullopt;
  rpc::MigrationVm& m = *migration;
  return Migration{uuid::Uuid(m.migration_id).hyphenated(),
                   uuid::Uuid(m.vm_id).hyphenated(),
                   uuid::Uuid(m.source_node_id).hyphenated(),
                   uuid::Uuid(m.target_node_id).hyphenated(),
                   std::string(to_string(m.phase)),
                   clamped(m.actual_pause_us),
                   clamped(m.bytes_transferred),
                   std::move(m.failure_reason),
                   m.created_at};
}

}  // namespace ze::binding
