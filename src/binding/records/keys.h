// Scope, ApiKey and CreatedKey: API keys as Python sees the platform's
// rpc::Scope and rpc::Token and the core's freshly minted key.
#pragma once

#include <vector>

#include "binding/values.h"
#include "rpc_types/keys.h"
#include "sdk_core/account/keys.h"

namespace ze::binding {

template <>
struct RecordTraits<rpc::Scope> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<rpc::Token> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<core::keys::CreatedKey> {
  static const RecordClass& record_class();
};

// The key tree flattened in pre-order (a key, then its children's
// subtrees), each key without its children: a listing shows every key once.
// The keys are moved out of `roots`. Pure; any thread.
std::vector<rpc::Token> flatten_keys(std::vector<rpc::Token>&& roots);

}  // namespace ze::binding
