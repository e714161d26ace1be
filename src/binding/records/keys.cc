#include "binding/records/keys.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"
#include "rpc_types/billing.h"
#include "support/uuid.h"

namespace ze::binding {
namespace {

constexpr RecordField kScopeFields[] = {
    field<&Scope::resource>("resource", "The resource family the grant is for, such as \"vm\"."),
    field<&Scope::actions>("actions",
                           "The actions permitted on it; the single action \"*\" stands for every\naction."),
};

constexpr RecordClass kScopeRecord{"One permission grant on a key.", kScopeFields, record_ops<Scope>(),
                                   &kScopeClass};

constexpr RecordField kApiKeyFields[] = {
    field<&ApiKey::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&ApiKey::name>("name", "The label the caller chose; neither unique nor an identifier."),
    field<&ApiKey::key_prefix>("key_prefix", "The leading, non-secret slice of the key, for display."),
    field<&ApiKey::scopes>("scopes", "The permissions the key carries, as `Scope` records."),
    field<&ApiKey::limit_microcredits>("limit_microcredits", "The spend cap; None for an uncapped key."),
    field<&ApiKey::limit_usd>("limit_usd", "The spend cap in US dollars."),
    field<&ApiKey::consumed_microcredits>(
        "consumed_microcredits",
        "Spent against the cap so far. Metering is asynchronous, so this lags\n"
        "real usage by seconds: a cap is an optimistic circuit breaker."),
    field<&ApiKey::consumed_usd>("consumed_usd", "That spend in US dollars."),
    field<&ApiKey::remaining_microcredits>("remaining_microcredits",
                                           "The cap minus the consumption; None when uncapped."),
    field<&ApiKey::remaining_usd>("remaining_usd", "That headroom in US dollars."),
    field<&ApiKey::state>("state",
                          "\"active\", \"disabled\" or \"revoked\". Disabled is reversible and keeps\n"
                          "the secret; revoked is permanent and cascades to child keys."),
    field<&ApiKey::created_at>("created_at", "When the key was minted (Unix epoch milliseconds)."),
    field<&ApiKey::expires_at>("expires_at", "When the key stops authenticating on its own, if ever."),
    field<&ApiKey::last_used_at>("last_used_at", "The last successful authentication, if any."),
    field<&ApiKey::parent_id>("parent_id", "The key this one was minted under, when it is a child key."),
};

constexpr RecordClass kApiKeyRecord{"An API key as the platform holds it, without its secret.",
                                    kApiKeyFields, record_ops<ApiKey>(), &kApiKeyClass};

constexpr RecordField kCreatedKeyFields[] = {
    field<&CreatedKey::key>("key", "The key, exactly as `list` would later report it."),
    field<&CreatedKey::secret>("secret", "The raw secret to authenticate with. Store it now.",
                               FieldFlags::credential),
};

constexpr RecordClass kCreatedKeyRecord{"A freshly minted key and its secret.\n\n"
    "The secret exists in plaintext exactly once, here: no later read\n"
    "recovers it.",
    kCreatedKeyFields, record_ops<CreatedKey>(), &kCreatedKeyClass};

std::optional<double> usd_of(std::optional<std::int64_t> micro) {
  if (!micro) return std::nullopt;
  return rpc::microcredits_to_usd(*micro);
}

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

const RecordClass& RecordTraits<Scope>::record_class() { return kScopeRecord; }
const RecordClass& RecordTraits<ApiKey>::record_class() { return kApiKeyRecord; }
const RecordClass& RecordTraits<CreatedKey>::record_class() { return kCreatedKeyRecord; }

ApiKey api_key_from_core(rpc::Token&& key) {
  ApiKey out;
  out.id = uuid::Uuid(key.id).hyphenated();
  out.name = std::move(key.name);
  out.key_prefix = std::move(key.token_prefix);
  out.scopes.reserve(key.scopes.size());
  for (rpc::Scope& s : key.scopes) out.scopes.push_back(Scope{std::move(s.resource), std::move(s.actions)});
  out.limit_microcredits = key.spend_limit_microcredits;
  out.limit_usd = usd_of(key.spend_limit_microcredits);
  out.consumed_microcredits = key.spent_microcredits;
  out.consumed_usd = rpc::microcredits_to_usd(key.spent_microcredits);
  out.remaining_microcredits = key.balance_remaining_microcredits;
  out.remaining_usd = usd_of(key.balance_remaining_microcredits);
  out.state = key.revoked_at ? "revoked" : key.disabled_at ? "disabled" : "active";
  out.created_at = key.created_at;
  out.expires_at = key.expires_at;
  out.last_used_at = key.last_used_at;
  if (key.parent_id) out.parent_id = uuid::Uuid(*key.parent_id).hyphenated();
  return out;
}

std::vector<ApiKey> api_keys_from_core(std::vector<rpc::Token>&& roots) {
  std::vector<ApiKey> out;
  // The walk only reads the tree's shape (child lists); each key's own
  // texts are moved out as it is visited.
  core::keys::walk(roots, [&](const rpc::Token& key) {
    out.push_back(api_key_from_core(std::move(const_cast<rpc::Token&>(key))));
    return false;
  });
  return out;
}

CreatedKey created_key_from_core(core::keys::CreatedKey created) {
  return CreatedKey{api_key_from_core(std::move(created.key)), std::move(created.secret)};
}

}  // namespace ze::binding
