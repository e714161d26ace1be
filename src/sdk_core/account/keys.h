// API keys: mint, list, read, update and revoke them, and read the key the
// client authenticates with; with the argument preparation the binding runs
// before a call (scope texts, dollar caps, the three-valued cap change) and
// the one walk of the key tree that listing and lookup share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rpc_types/keys.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/ze_error.h"
#include "support/result.h"
#include "support/uuid.h"

namespace ze::core::keys {

// --- argument preparation (pure; any thread) ---

// InvalidArgument "scope {quoted text} must be RESOURCE:ACTIONS, ...".
ZeError invalid_scope_error(std::string_view text);

// "resource:action[,action..]": the first ':' splits; an empty resource or
// an empty rest is refused; the rest splits at ',' with empty pieces
// dropped and nothing trimmed, so "a:,,," gives no actions and "a:b:c" the
// one action "b:c".
Result<rpc::Scope, ZeError> parse_scope(std::string_view text);

// Every scope in order; the first refused text is the error.
Result<std::vector<rpc::Scope>, ZeError> parse_scopes(std::span<const std::string> texts);

// Dollars as microcredits: x 1e6, halves away from zero, saturating at the
// signed 64-bit limits (infinities included). NaN has no amount and is
// refused as InvalidArgument naming limit_usd, the one argument it serves.
Result<std::int64_t, ZeError> usd_to_microcredits(double usd);

// The cap part of an update.
struct LimitChange {
  enum class Kind : std::uint8_t { keep, set, clear };
  Kind kind = Kind::keep;
  std::int64_t microcredits = 0;  // the new cap, for `set`
  friend bool operator==(const LimitChange&, const LimitChange&) = default;
};

// A cap and clear_limit together are refused; a cap sets (a NaN cap is
// refused after that check); clear_limit clears; otherwise keep.
Result<LimitChange, ZeError> limit_change(std::optional<double> limit_usd, bool clear_limit);

// --- the key tree ---

// Visits every key in pre-order (a key, then each child's subtree in
// order) until `visit` returns true; returns the key it stopped at. Keeps
// its own stack: the depth is the peer's choice.
template <class Visit>
const rpc::Token* walk(const std::vector<rpc::Token>& roots, Visit&& visit) {
  std::vector<std::pair<const std::vector<rpc::Token>*, std::size_t>> stack;
  stack.emplace_back(&roots, 0);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    const rpc::Token& key = (*list)[next++];
    if (visit(key)) return &key;
    if (!key.child_tokens.empty()) stack.emplace_back(&key.child_tokens, 0);
  }
  return nullptr;
}

// The first key in pre-order whose id is `id`, or null.
const rpc::Token* find_record_by_id(const std::vector<rpc::Token>& roots, const uuid::Uuid& id);

// --- operations (each returns at once; `done` runs on a runtime thread) ---

struct CreatedKey {
  rpc::Token key;
  std::string secret;  // the key's one plaintext copy; never logged
};

// "billing.create_token". The scopes are sent as given (an empty list too).
void create(const ClientHandle& client, std::string name, std::vector<rpc::Scope> scopes,
            std::optional<std::int64_t> spend_limit_microcredits, std::optional<std::int64_t> expires_at,
            Completion<CreatedKey> done);

// "billing.list_tokens": the top-level keys in reply order, each with its
// children nested. The platform filters revoked keys; nothing is dropped
// here.
void list(const ClientHandle& client, bool include_revoked, Completion<std::vector<rpc::Token>> done);

// A listing with revoked keys, searched for `id`: the match (without its
// children), or nothing.
void get(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::Token>> done);

// "billing.update_token".
void update(const ClientHandle& client, uuid::Uuid id, std::optional<std::string> name, LimitChange limit,
            std::optional<bool> disabled, Completion<rpc::Token> done);

// "billing.revoke_token"; the platform revokes the key's descendants too.
void revoke(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done);

// "billing.get_token": the key the client's credential is.
void self_inspect(const ClientHandle& client, Completion<rpc::Token> done);

}  // namespace ze::core::keys
