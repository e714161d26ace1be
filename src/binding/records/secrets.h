// Secret, SecretRotation, SecretWrite, MachineSecret: account secrets and
// their copies on machines, metadata only, as Python sees the platform's
// rpc::UserSecret, rpc::Rotation, "secret.set" reply and rpc::Secret.
#pragma once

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

}  // namespace ze::binding
