#include "binding/records/secrets.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "support/uuid.h"

namespace ze::binding {
namespace {

constexpr RecordField kSecretFields[] = {
    field<&Secret::name>("name", "The name the value is stored under, and the name a machine reads it by."),
    field<&Secret::created_at>("created_at", "When it was first stored (Unix epoch milliseconds)."),
    field<&Secret::updated_at>("updated_at", "When it was last overwritten."),
};
constexpr RecordClass kSecretRecord{"Secret", "One stored account secret. Metadata only, never the value.",
                                    kSecretFields, record_ops<Secret>(), &kSecretClass};

constexpr RecordField kSecretRotationFields[] = {
    field<&SecretRotation::machines_updated>("machines_updated", "Machines whose stored copy was refreshed."),
    field<&SecretRotation::files_refreshed>("files_refreshed",
                                            "File-injected secrets rewritten inside running guests."),
    field<&SecretRotation::pending_next_boot>(
        "pending_next_boot",
        "Copies whose new value applies at the machine's next start: env-injected\n"
        "secrets, and anything on a stopped machine."),
    field<&SecretRotation::failed_machines>("failed_machines", "Machines the push could not reach."),
    field<&SecretRotation::failed_regions>(
        "failed_regions", "Regions whose machine enumeration failed, so machines there were not visited at all."),
};
constexpr RecordClass kSecretRotationRecord{
    "SecretRotation",
    "How far a rotation propagated.\n\n"
    "The account value is always stored before propagation starts, so a\n"
    "non-empty `failed_machines` is not a failed write: those machines keep\n"
    "the old value until they restart and re-read it.",
    kSecretRotationFields, record_ops<SecretRotation>(), &kSecretRotationClass};

constexpr RecordField kSecretWriteFields[] = {
    field<&SecretWrite::secret>("secret", "The stored secret's metadata."),
    field<&SecretWrite::rotation>(
        "rotation",
        "How far the new value reached the machines that already had a copy;\n"
        "None on a first write, present on every overwrite."),
};
constexpr RecordClass kSecretWriteRecord{"SecretWrite", "The result of storing an account secret.",
                                         kSecretWriteFields, record_ops<SecretWrite>(), &kSecretWriteClass};

constexpr RecordField kMachineSecretFields[] = {
    field<&MachineSecret::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&MachineSecret::name>("name", "The name the guest reads it by."),
    field<&MachineSecret::inject_as>("inject_as", "How the guest receives it: \"env\" or \"file\"."),
    field<&MachineSecret::created_at>("created_at", "When it was materialised (Unix epoch milliseconds)."),
    field<&MachineSecret::updated_at>("updated_at", "When it was last refreshed."),
};
constexpr RecordClass kMachineSecretRecord{"MachineSecret",
                                           "One secret materialised into a single machine. Metadata only.",
                                           kMachineSecretFields, record_ops<MachineSecret>(), &kMachineSecretClass};

}  // namespace

ClassDef kSecretClass = record_class_def<&kSecretRecord>();
ClassDef kSecretRotationClass = record_class_def<&kSecretRotationRecord>();
ClassDef kSecretWriteClass = record_class_def<&kSecretWriteRecord>();
ClassDef kMachineSecretClass = record_class_def<&kMachineSecretRecord>();

const RecordClass& RecordTraits<Secret>::record_class() { return kSecretRecord; }
const RecordClass& RecordTraits<SecretRotation>::record_class() { return kSecretRotationRecord; }
const RecordClass& RecordTraits<SecretWrite>::record_class() { return kSecretWriteRecord; }
const RecordClass& RecordTraits<MachineSecret>::record_class() { return kMachineSecretRecord; }

Secret secret_from_core(rpc::UserSecret secret) {
  return Secret{std::move(secret.name), secret.created_at, secret.updated_at};
}

std::vector<Secret> secrets_from_core(std::vector<rpc::UserSecret> secrets) {
  std::vector<Secret> out;
  out.reserve(secrets.size());
  for (auto& s : secrets) out.push_back(secret_from_core(std::move(s)));
  return out;
}

SecretWrite secret_write_from_core(rpc::ops::secret::set::Success reply) {
  SecretWrite out{secret_from_core(std::move(reply.secret)), std::nullopt};
  if (reply.rotation) {
    auto& r = *reply.rotation;
    out.rotation = SecretRotation{r.vms_updated, r.files_refreshed, r.pending_next_boot, std::move(r.failed_vms),
                                  std::move(r.failed_regions)};
  }
  return out;
}

std::vector<MachineSecret> machine_secrets_from_core(std::vector<rpc::Secret> secrets) {
  std::vector<MachineSecret> out;
  out.reserve(secrets.size());
  for (auto& s : secrets) {
    out.push_back(MachineSecret{uuid::Uuid(s.id).hyphenated(), std::move(s.name), std::string(rpc::to_string(s.inject_as)),
                                s.created_at, s.updated_at});
  }
  return out;
}

}  // namespace ze::binding
