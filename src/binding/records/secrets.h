// Secret, SecretRotation, SecretWrite and MachineSecret: secret metadata
// as Python sees it. No record here can hold a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "rpc_types/secrets.h"

namespace ze::binding {

struct Secret {
  std::string name;
  std::int64_t created_at = 0;  // ms since the epoch
  std::int64_t updated_at = 0;  // ms since the epoch
};

struct SecretRotation {
  std::int64_t machines_updated = 0;  // widened from u32: never negative from the platform
  std::int64_t files_refreshed = 0;
  std::int64_t pending_next_boot = 0;
  std::vector<std::string> failed_machines;
  std::vector<std::string> failed_regions;
};

struct SecretWrite {
  Secret secret;
  std::optional<SecretRotation> rotation;  // absent on a first write
};

struct MachineSecret {
  std::string id;  // UUID text, 36 lower-case characters
  std::string name;
  std::string inject_as;  // "env" or "file" from the platform; any text when built
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

template <>
struct RecordTraits<Secret> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<SecretRotation> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<SecretWrite> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<MachineSecret> {
  static const RecordClass& record_class();
};

// Conversions of the platform's replies. Pure; any thread.
Secret secret_from_core(rpc::UserSecret secret);
std::vector<Secret> secrets_from_core(std::vector<rpc::UserSecret> secrets);
SecretWrite secret_write_from_core(rpc::ops::secret::set::Success reply);
std::vector<MachineSecret> machine_secrets_from_core(std::vector<rpc::Secret> secrets);

}  // namespace ze::binding
