// Secret, SecretRotation, SecretWrite, MachineSecret: account secrets and
// their copies on machines, metadata only, as Python sees the platform's
// rpc::UserSecret, rpc::Rotation, "secret.set" reply and rpc::Secret.
#pragma once

#include <vector>

#include "binding/values.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/secrets.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::UserSecret> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::Rotation> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::ops::secret::set::Success> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<rpc::Secret> {
  static const RecordClass& record_class();
};

// The platform's values are the records: the names and conversions below
// hand them through unchanged, for the methods that still spell them.
using Secret = rpc::UserSecret;
using SecretWrite = rpc::ops::secret::set::Success;
using MachineSecret = rpc::Secret;
inline std::vector<Secret> secrets_from_core(std::vector<rpc::UserSecret> secrets) { return secrets; }
inline SecretWrite secret_write_from_core(rpc::ops::secret::set::Success reply) { return reply; }
inline std::vector<MachineSecret> machine_secrets_from_core(std::vector<rpc::Secret> secrets) { return secrets; }

}  // namespace ze::binding
