// Keys: mint, list, read, update and revoke the account's API keys.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/keys.h"

namespace ze::binding {
namespace {
namespace keys_class {

using core::ZeError;

// Scopes and cap are checked before the body is made, so a bad argument never reaches the core.
// Scopes come first: when both are wrong, the caller sees the scope error.
Async<core::keys::CreatedKey> create(const core::ClientHandle& client, std::string name,
                                     std::optional<double> limit_usd, std::optional<std::vector<std::string>> scopes,
                                     std::optional<std::int64_t> expires_at) {
  // No scopes and an empty list both become an empty span, so the parser cannot tell them apart.
  auto parsed = core::keys::parse_scopes(scopes ? std::span<const std::string>(*scopes) : std::span<const std::string>());
  if (!parsed) return refuse(std::move(parsed).error());
  // The cap stays empty unless limit_usd was given. The test is for presence, not for a non-zero
  // value, so 0.0 is still converted and sent as a cap instead of being read as no limit.
  std::optional<std::int64_t> cap;
  if (limit_usd) {
    auto micro = core::keys::usd_to_microcredits(*limit_usd);
    if (!micro) return refuse(std::move(micro).error());
    cap = *micro;
  }
  // The parsed scopes and the converted cap are captured, not the caller's text and dollars, so
  // the core sees only values that passed the checks above.
  return [client, name = std::move(name), scopes = std::move(*parsed), cap, expires_at](auto done) {
    core::keys::create(client, name, scopes, cap, expires_at, std::move(done));
  };
}
constexpr auto kCreate = method<&create>(
    kKeysClass, "create",
    "Mints a key and returns it with its secret, the only plaintext copy\n"
    "that will ever exist.\n\n"
    "`limit_usd` caps the key's spend against the account balance.\n"
    "`scopes` are written `resource:action[,action..]`, for example \"vm:*\",\n"
    "and are bounded by what the calling identity already holds. `name` is\n"
    "a label, not unique and not an identifier; it is sent unchanged.",
    arg("name"), arg("limit_usd"), arg("scopes"), arg("expires_at"));

Async<std::vector<rpc::Token>> list(const core::ClientHandle& client, bool include_revoked) {
  // The second function runs on the core's answer, before it becomes the Python result. It turns
  // the nested keys into one flat list; include_revoked goes to the core unchanged and nothing is
  // filtered here.
  return Async<std::vector<rpc::Token>>(
      [client, include_revoked](auto done) { core::keys::list(client, include_revoked, std::move(done)); },
      [](std::vector<rpc::Token> keys) -> Result<std::vector<rpc::Token>, ZeError> {
        return flatten_keys(std::move(keys));
      });
}
constexpr auto kList = method<&list>(
    kKeysClass, "list",
    "Every key on the account, flattened, children tagged with `parent_id`.\n\n"
    "Disabled keys are always included (a paused key is a live key); revoked\n"
    "keys are tombstones, included only when `include_revoked` is True. The\n"
    "platform applies this filter.",
    arg("include_revoked", false));

// The id is needed in two forms: parsed for the core's search, and as the caller wrote it for the
// error message. Parsing must come first, because the text is moved into the second function
// below.
Async<rpc::Token> get(const core::ClientHandle& client, std::string id) {
  auto key_id = parse_id_arg("key id", id);
  if (!key_id) return refuse(std::move(key_id).error());
  return Async<rpc::Token>(
      [client, key_id = *key_id](auto done) { core::keys::get(client, key_id, std::move(done)); },
      [id = std::move(id)](std::optional<rpc::Token> key) -> Result<rpc::Token, ZeError> {
        // A search that finds nothing is a successful answer with an empty optional, so NotFound
        // has to be raised here.
        if (!key) return fail(ZeError{core::ZeErrorKind::not_found, "no key " + id});
        return std::move(*key);
      });
}
constexpr auto kGet = method<&get>(
    kKeysClass, "get",
    "One key by id, whatever its state.\n\n"
    "The platform has no read by id, so this lists every key and searches;\n"
    "it cannot tell a key that does not exist from one that is not yours.\n"
    "A caller that needs many keys should call `list` once.",
    arg("id"));

// Name and disabled stay optional all the way to the core, because an empty value means leave it
// as it is. Turning an absent disabled into false would resume a paused key on a mere rename.
Async<rpc::Token> update(const core::ClientHandle& client, std::string id, std::optional<std::string> name,
                         std::optional<double> limit_usd, bool clear_limit, std::optional<bool> disabled) {
  auto key_id = parse_id_arg("key id", id);
  if (!key_id) return refuse(std::move(key_id).error());
  // The two arguments are folded into one change before anything is sent: None with False leaves
  // the cap, 5.0 with False sets it, None with True removes it, and 5.0 with True is refused. The
  // core is thus never handed a contradictory pair.
  auto limit = core::keys::limit_change(limit_usd, clear_limit);
  if (!limit) return refuse(std::move(limit).error());
  return [client, key_id = *key_id, name = std::move(name), limit = *limit, disabled](auto done) {
    core::keys::update(client, key_id, name, limit, disabled, std::move(done));
  };
}
constexpr auto kUpdate = method<&update>(
    kKeysClass, "update",
    "Changes a key's label, cap or paused state and returns the key with the\n"
    "change applied.\n\n"
    "The cap takes three values through two arguments: omit both to leave\n"
    "it, pass `limit_usd` to set it, pass `clear_limit=True` to remove it;\n"
    "passing both is refused. `disabled=True` pauses a key (reversible; it\n"
    "keeps its secret), False resumes it, None leaves it.",
    arg("id"), arg("name"), arg("limit_usd"), arg("clear_limit", false), arg("disabled"));

// Only the form of the id is checked here. Whether such a key exists is for the core's call to
// answer, unlike get(), which makes its own NotFound.
Async<std::monostate> revoke(const core::ClientHandle& client, std::string id) {
  auto key_id = parse_id_arg("key id", id);
  if (!key_id) return refuse(std::move(key_id).error());
  return [client, key_id = *key_id](auto done) { core::keys::revoke(client, key_id, std::move(done)); };
}
constexpr auto kRevoke = method<&revoke>(
    kKeysClass, "revoke",
    "Revokes a key and every key beneath it, permanently. To pause a key\n"
    "instead, `update` it with `disabled=True`.",
    arg("id"));

// No id is passed: the client's own credential tells which key is meant, so there is nothing to
// parse or refuse beforehand.
Async<rpc::Token> current(const core::ClientHandle& client) {
  return [client](auto done) { core::keys::self_inspect(client, std::move(done)); };
}
constexpr auto kCurrent = method<&current>(
    kKeysClass, "current",
    "The key this client is authenticated with: its own cap, spend and\n"
    "headroom. It needs no scope, so a capped key handed to an agent can\n"
    "read itself without being able to read its siblings.");

// The null constructor slot leaves Client's keys() as the way to an instance. The table's order is
// the order in which the class shows its methods.
PyObject* build() {
  return build_object_type(kKeysClass.name,
                           "The account's API keys: capped credentials that all spend from the\n"
                           "account's single balance. Reached as `client.keys()`.",
                           sizeof(HandleObject), method_table<kCreate, kList, kGet, kUpdate, kRevoke, kCurrent>(),
                           nullptr, release_handle_object);
}

}  // namespace keys_class
}  // namespace

template <>
PyObject* build_class<ClassId::Keys>() {
  return keys_class::build();
}

}  // namespace ze::binding
