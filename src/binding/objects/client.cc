// Client: the entry point of the Python surface.
//
// Construction resolves arguments, environment and configuration files into
// the shared client state and opens nothing; the getters hand out namespace
// objects sharing that state; me() is the one asynchronous method.
//
// Adding a method: write its body (see binding/method.h for what it may
// take and return), declare it below the body with `method<&body>(...)`,
// and list the declaration in the class's method_table in the order the
// class shows its methods.
#include <optional>
#include <string>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "config/env.h"
#include "sdk_core/account/account.h"
#include "sdk_core/client.h"

namespace ze::binding {
namespace {
namespace client_class {

PyResult<PyObject*> client_new(PyTypeObject* type, std::optional<std::string> token,
                               std::optional<std::string> base_url) {
  // The environment is read here, on the caller's thread under the
  // interpreter lock; nothing later reads it from another thread.
  const config::Environment env = config::Environment::capture();
  auto client = core::new_client(env, token, base_url);
  if (!client) return fail(ze_error_to_py(std::move(client).error()));

  auto instance = allocate_instance(type);
  if (!instance) return instance;
  ::new (&reinterpret_cast<HandleObject*>(*instance)->client)
      core::ClientHandle(std::move(client).value());
  return instance;
}
constexpr auto kNew = constructor<&client_new>(
    kClientClass,
    "A connection to the ze platform.\n"
    "\n"
    "Construction reads the credential and the API base URL from the\n"
    "arguments, the environment (ZE_TOKEN, ZE_SERVER, ZE_TLS_CA_FILE) and\n"
    "the configuration files, and opens nothing: the first call that needs\n"
    "the network connects.",
    arg("token"), arg("base_url"));

std::string base_url(const core::ClientHandle& client) { return core::client_base_url(client); }
constexpr auto kBaseUrl = method<&base_url>(
    kClientClass, "base_url",
    "The API base URL this client talks to, as the URL parser\n"
    "normalised it.");

PyResult<PyObject*> keys(const core::ClientHandle& client) { return new_handle_object(kKeysClass, client); }
constexpr auto kKeys = method<&keys>(kClientClass, "keys", "API keys: capped credentials over the account's balance.");

PyResult<PyObject*> usage(const core::ClientHandle& client) { return new_handle_object(kUsageClass, client); }
constexpr auto kUsage = method<&usage>(kClientClass, "usage", "Billing and usage.");

// The platform may answer with no user: the credential was accepted but
// names no account.
Result<rpc::User, core::ZeError> user_or_refusal(std::optional<rpc::User> user) {
  if (!user) return fail(core::ZeError{core::ZeErrorKind::unauthorized, "the credential resolved to no account"});
  return std::move(*user);
}

Async<rpc::User> me(const core::ClientHandle& client) {
  return Async<rpc::User>(
      [client](auto done) { core::me(client, std::move(done)); }, user_or_refusal);
}
constexpr auto kMe = method<&me>(kClientClass, "me", "The account this client's credential belongs to.");

PyResult<PyObject*> machines(const core::ClientHandle& client) {
  return new_handle_object(kMachinesClass, client);
}
constexpr auto kMachines = method<&machines>(
    kClientClass, "machines",
    "The account's machines as data; `connect` and `create` give machine\nhandles.");

PyResult<PyObject*> snapshots(const core::ClientHandle& client) {
  return new_handle_object(kSnapshotsClass, client);
}
constexpr auto kSnapshots = method<&snapshots>(kClientClass, "snapshots", "Listing and restoring snapshots.");

PyResult<PyObject*> secrets(const core::ClientHandle& client) { return new_handle_object(kSecretsClass, client); }
constexpr auto kSecrets = method<&secrets>(
    kClientClass, "secrets",
    "The account's secret store (one machine's own copies are reached\n"
    "through that machine's handle).");

PyResult<PyObject*> regions(const core::ClientHandle& client) {
  return new_handle_object(kRegionsClass, client);
}
constexpr auto kRegions = method<&regions>(kClientClass, "regions", "Where machines can be placed.");

PyResult<PyObject*> ci(const core::ClientHandle& client) { return new_handle_object(kCiClass, client); }
constexpr auto kCi = method<&ci>(kClientClass, "ci", "Credentials for CI runner pools.");

PyResult<PyObject*> groups(const core::ClientHandle& client) { return new_handle_object(kGroupsClass, client); }
constexpr auto kGroups = method<&groups>(kClientClass, "groups", "Private networks between machines.");

PyResult<PyObject*> previews(const core::ClientHandle& client) {
  return new_handle_object(kPreviewsClass, client);
}
constexpr auto kPreviews = method<&previews>(kClientClass, "previews", "Disposable copies of a deployment.");

PyResult<PyObject*> volumes(const core::ClientHandle& client) { return new_handle_object(kVolumesClass, client); }
constexpr auto kVolumes = method<&volumes>(kClientClass, "volumes", "Persistent disks and their snapshots.");

PyResult<PyObject*> observability(const core::ClientHandle& client) {
  return new_handle_object(kObservabilityClass, client);
}
constexpr auto kObservability =
    method<&observability>(kClientClass, "observability", "Traces and logs, correlated by id.");

PyResult<PyObject*> templates(const core::ClientHandle& client) {
  return new_handle_object(kTemplatesClass, client);
}
constexpr auto kTemplates = method<&templates>(kClientClass, "templates", "A region's cache of compiled templates.");

PyObject* build() {
  // The namespace getters of the other areas join the table as their
  // classes land.
  return build_object_type(kClientClass.name, constructor_doc<kNew>(), sizeof(HandleObject),
                           method_table<kBaseUrl, kKeys, kMachines, kSnapshots, kUsage, kMe, kSecrets, kCi, kGroups,
                                        kPreviews, kVolumes, kObservability, kRegions, kTemplates>(),
                           &constructor_entry<kNew>,
                           release_handle_object);
}

}  // namespace client_class
}  // namespace

template <>
PyObject* build_class<ClassId::Client>() {
  return client_class::build();
}

}  // namespace ze::binding
