/*
 * Presents API keys, their permission grants and newly minted keys as Python records, and turns a
 * tree of keys into a flat list. Most key fields are read straight from rpc::Token; the dollar
 * amounts pass through a converter and the state is worked out from two timestamps. For a listing,
 * flatten_keys runs first and yields tokens without children, which the ApiKey record then
 * describes one by one.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "rpc_types/billing.h"

namespace ze::binding {
namespace {

// Money is integer microcredits; each amount also shows as a `_usd` float
// for display, read from the same field.
std::optional<double> cap_usd(std::optional<std::int64_t> micro) {
  // An absent cap stays absent, so Python gets None for an uncapped key and can tell it from a key
  // whose cap is 0.
  if (!micro) return std::nullopt;
  return rpc::microcredits_to_usd(*micro);
}

// One text for the two timestamps: revoked outranks disabled.
std::string key_state(const rpc::Token& key) {
  // Only the presence of a timestamp counts. With both set the key reads "revoked", with
  // disabled_at alone "disabled", with neither "active". expires_at plays no part, so an expiry
  // has to be read from its own field.
  return key.revoked_at ? "revoked" : key.disabled_at ? "disabled" : "active";
}

constexpr RecordField kScopeFields[] = {
    from<&rpc::Scope::resource>("resource", "The resource family the grant is for, such as \"vm\"."),
    from<&rpc::Scope::actions>("actions",
                               "The actions permitted on it; the single action \"*\" stands for every\naction."),
};

constexpr RecordClass kScopeRecord{"One permission grant on a key.", kScopeFields, record_ops<rpc::Scope>(),
                                   &kScopeClass};

// The resource ids of a grant, the rate limit and the child keys are not
// shown: a listing flattens the children (flatten_keys).
constexpr RecordField kApiKeyFields[] = {
    from<&rpc::Token::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&rpc::Token::name>("name", "The label the caller chose; neither unique nor an identifier."),
    from<&rpc::Token::token_prefix>("key_prefix", "The leading, non-secret slice of the key, for display."),
    from<&rpc::Token::scopes>("scopes", "The permissions the key carries, as `Scope` records."),
    from<&rpc::Token::spend_limit_microcredits>("limit_microcredits", "The spend cap; None for an uncapped key."),
    from<&rpc::Token::spend_limit_microcredits, &cap_usd>("limit_usd", "The spend cap in US dollars."),
    from<&rpc::Token::spent_microcredits>(
        "consumed_microcredits",
        "Spent against the cap so far. Metering is asynchronous, so this lags\n"
        "real usage by seconds: a cap is an optimistic circuit breaker."),
    from<&rpc::Token::spent_microcredits, &rpc::microcredits_to_usd>("consumed_usd", "That spend in US dollars."),
    from<&rpc::Token::balance_remaining_microcredits>("remaining_microcredits",
                                                      "The cap minus the consumption; None when uncapped."),
    from<&rpc::Token::balance_remaining_microcredits, &cap_usd>("remaining_usd", "That headroom in US dollars."),
    computed<&key_state>("state",
                         "\"active\", \"disabled\" or \"revoked\". Disabled is reversible and keeps\n"
                         "the secret; revoked is permanent and cascades to child keys."),
    from<&rpc::Token::created_at>("created_at", "When the key was minted (Unix epoch milliseconds)."),
    from<&rpc::Token::expires_at>("expires_at", "When the key stops authenticating on its own, if ever."),
    from<&rpc::Token::last_used_at>("last_used_at", "The last successful authentication, if any."),
    from<&rpc::Token::parent_id>("parent_id", "The key this one was minted under, when it is a child key."),
};

// The operations are for rpc::Token, the struct that both the from and the computed fields above
// read. A computed field receives the whole token, not one member.
constexpr RecordClass kApiKeyRecord{"An API key as the platform holds it, without its secret.",
                                    kApiKeyFields, record_ops<rpc::Token>(), &kApiKeyClass};

// The key field holds an rpc::Token, the same struct ApiKey describes. The secret sits beside it
// and carries the credential flag, which must stay with it if the field is renamed or moved.
constexpr RecordField kCreatedKeyFields[] = {
    from<&core::keys::CreatedKey::key>("key", "The key, exactly as `list` would later report it."),
    from<&core::keys::CreatedKey::secret>("secret", "The raw secret to authenticate with. Store it now.",
                                          FieldFlags::credential),
};

constexpr RecordClass kCreatedKeyRecord{"A freshly minted key and its secret.\n\n"
    "The secret exists in plaintext exactly once, here: no later read\n"
    "recovers it.",
    kCreatedKeyFields, record_ops<core::keys::CreatedKey>(), &kCreatedKeyClass};

}  // namespace

template <>
PyObject* build_class<ClassId::Scope>() {
  return record_type<&kScopeRecord>();
}
template <>
PyObject* build_class<ClassId::ApiKey>() {
  return record_type<&kApiKeyRecord>();
}
template <>
PyObject* build_class<ClassId::CreatedKey>() {
  return record_type<&kCreatedKeyRecord>();
}

const RecordClass& RecordTraits<rpc::Scope>::record_class() { return kScopeRecord; }
const RecordClass& RecordTraits<rpc::Token>::record_class() { return kApiKeyRecord; }
const RecordClass& RecordTraits<core::keys::CreatedKey>::record_class() { return kCreatedKeyRecord; }

// Keys come out in the order the walk visits them. For a root A with children B and C, where B has
// a child D, the result is A, B, D, C, each with an empty child list. The roots are left with
// moved-from keys, so the caller must not read them afterwards.
std::vector<rpc::Token> flatten_keys(std::vector<rpc::Token>&& roots) {
  std::vector<rpc::Token> out;
  // The walk reads each key's child list after visiting it, so a visit
  // moves the key out around its children and puts them back.
  core::keys::walk(roots, [&](const rpc::Token& visited) {
    // The visitor is handed a const reference, but the keys live in the caller's non-const vector,
    // so casting the const away to move from them is allowed.
    auto& key = const_cast<rpc::Token&>(visited);
    // Moving the vector hands over its buffer, so the child keys stay at the same addresses while
    // they are held here.
    std::vector<rpc::Token> children = std::move(key.child_tokens);
    // A moved-from vector is valid but has no promised content; clearing it makes sure the key
    // goes out without children.
    key.child_tokens.clear();
    out.push_back(std::move(key));
    // This must follow the push: put back earlier, the children would move out with their parent
    // and the walk would not find them.
    key.child_tokens = std::move(children);
    return false;
  });
  return out;
}

}  // namespace ze::binding
