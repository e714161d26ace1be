/*
 * Gives Python four metadata-only records: a stored account secret, a machine's copy of one, the
 * result of storing one, and how far a new value spread. Each has its own field table,
 * RecordClass, build_class specialization and record_class definition; SecretWrite ties two of the
 * ideas together by holding a secret's metadata and its rotation. No table lists the secret value,
 * and that absence is what keeps it out of these records.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using SecretSet = rpc::ops::secret::set::Success;

constexpr RecordField kSecretFields[] = {
    from<&rpc::UserSecret::name>("name", "The name the value is stored under, and the name a machine reads it by."),
    from<&rpc::UserSecret::created_at>("created_at", "When it was first stored (Unix epoch milliseconds)."),
    from<&rpc::UserSecret::updated_at>("updated_at", "When it was last overwritten."),
};
constexpr RecordClass kSecretRecord{"One stored account secret. Metadata only, never the value.",
                                    kSecretFields, record_ops<rpc::UserSecret>(), &kSecretClass};

// Python names are separate strings, so `vms_updated` appears as `machines_updated` and
// `failed_vms` as `failed_machines`, and renaming a struct member need not change the Python
// attribute. The counts use different units, machines for the first and copies for the next two,
// so they need not add up. Machines in a region listed in `failed_regions` were not visited, so an
// empty `failed_machines` means full reach only when `failed_regions` is empty too.
constexpr RecordField kSecretRotationFields[] = {
    from<&rpc::Rotation::vms_updated, std::int64_t>("machines_updated", "Machines whose stored copy was refreshed."),
    from<&rpc::Rotation::files_refreshed, std::int64_t>("files_refreshed",
                                            "File-injected secrets rewritten inside running guests."),
    from<&rpc::Rotation::pending_next_boot, std::int64_t>(
        "pending_next_boot",
        "Copies whose new value applies at the machine's next start: env-injected\n"
        "secrets, and anything on a stopped machine."),
    from<&rpc::Rotation::failed_vms>("failed_machines", "Machines the push could not reach."),
    from<&rpc::Rotation::failed_regions>(
        "failed_regions", "Regions whose machine enumeration failed, so machines there were not visited at all."),
};
constexpr RecordClass kSecretRotationRecord{"How far a rotation propagated.\n\n"
    "The account value is always stored before propagation starts, so a\n"
    "non-empty `failed_machines` is not a failed write: those machines keep\n"
    "the old value until they restart and re-read it.",
    kSecretRotationFields, record_ops<rpc::Rotation>(), &kSecretRotationClass};

// `rotation` keeps two cases apart: `None` means a first write, while overwriting a secret that no
// machine holds still gives a rotation, with `machines_updated` at 0.
constexpr RecordField kSecretWriteFields[] = {
    from<&SecretSet::secret>("secret", "The stored secret's metadata."),
    from<&SecretSet::rotation>(
        "rotation",
        "How far the new value reached the machines that already had a copy;\n"
        "None on a first write, present on every overwrite."),
};
constexpr RecordClass kSecretWriteRecord{"The result of storing an account secret.",
                                         kSecretWriteFields, record_ops<SecretSet>(), &kSecretWriteClass};

constexpr RecordField kMachineSecretFields[] = {
    from<&rpc::Secret::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&rpc::Secret::name>("name", "The name the guest reads it by."),
    from<&rpc::Secret::inject_as>("inject_as", "How the guest receives it: \"env\" or \"file\"."),
    from<&rpc::Secret::created_at>("created_at", "When it was materialised (Unix epoch milliseconds)."),
    from<&rpc::Secret::updated_at>("updated_at", "When it was last refreshed."),
};
constexpr RecordClass kMachineSecretRecord{"One secret materialised into a single machine. Metadata only.",
                                           kMachineSecretFields, record_ops<rpc::Secret>(), &kMachineSecretClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Secret>() {
  return record_type<&kSecretRecord>();
}
template <>
PyObject* build_class<ClassId::SecretRotation>() {
  return record_type<&kSecretRotationRecord>();
}
template <>
PyObject* build_class<ClassId::SecretWrite>() {
  return record_type<&kSecretWriteRecord>();
}
template <>
PyObject* build_class<ClassId::MachineSecret>() {
  return record_type<&kMachineSecretRecord>();
}

// These four records share the type RecordClass, so returning the wrong one would still compile.
// Pair each struct with the record whose record_ops names it: rpc::Secret goes with
// kMachineSecretRecord, while kSecretRecord belongs to rpc::UserSecret.
const RecordClass& RecordTraits<rpc::UserSecret>::record_class() { return kSecretRecord; }
const RecordClass& RecordTraits<rpc::Rotation>::record_class() { return kSecretRotationRecord; }
const RecordClass& RecordTraits<rpc::ops::secret::set::Success>::record_class() { return kSecretWriteRecord; }
const RecordClass& RecordTraits<rpc::Secret>::record_class() { return kMachineSecretRecord; }

}  // namespace ze::binding
