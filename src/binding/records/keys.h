// Scope, ApiKey and CreatedKey: API keys as Python sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "rpc_types/keys.h"
#include "sdk_core/account/keys.h"

namespace ze::binding {

struct Scope {
  std::string resource;              // "vm"
  std::vector<std::string> actions;  // "*" alone is every action
};

struct ApiKey {
  std::string id;  // UUID text, 36 lower-case characters
  std::string name;
  std::optional<std::string> key_prefix;
  std::vector<Scope> scopes;
  std::optional<std::int64_t> limit_microcredits;
  std::optional<double> limit_usd;
  std::int64_t consumed_microcredits = 0;
  double consumed_usd = 0;
  std::optional<std::int64_t> remaining_microcredits;
  std::optional<double> remaining_usd;
  std::string state;          // "active", "disabled" or "revoked" from the platform; any text when built
  std::int64_t created_at = 0;  // ms since the epoch
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::string> parent_id;
};

struct CreatedKey {
  ApiKey key;
  std::string secret;  // the one plaintext copy; masked in the text form
};

template <>
struct RecordTraits<Scope> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<ApiKey> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<CreatedKey> {
  static const RecordClass& record_class();
};

// One key of the platform as a record: revoked > disabled > active, the
// `_usd` values derived, resource ids and the rate limit dropped, the
// children left out. Pure; any thread.
ApiKey api_key_from_core(rpc::Token&& key);

// The key tree flattened in pre-order (a key, then its children's
// subtrees), each key converted; the texts are moved out of `roots`.
std::vector<ApiKey> api_keys_from_core(std::vector<rpc::Token>&& roots);

CreatedKey created_key_from_core(core::keys::CreatedKey created);

}  // namespace ze::binding
