// Secrets: the account's secret store. Write-only toward the caller: no
// method returns a value, and nothing here logs one.
#include <string>
#include <variant>
#include <vector>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/secrets.h"

namespace ze::binding {
namespace {
namespace secrets_class {

// Turns three awaitable Python calls into calls on core::secrets: store, list names, delete. A
// call returns a closure that owns a copy of the client handle and its string arguments; when the
// closure is run with a completion, it passes that completion to core, which reports the outcome
// through it. The functions here keep no state between calls. build() gathers the method constants
// into the Python type, and the build_class specialization hands that type out.
Async<rpc::ops::secret::set::Success> set(const core::ClientHandle& client, std::string name, std::string value) {
  return [client, name = std::move(name), value = std::move(value)](auto done) {
    core::secrets::set(client, name, value, std::move(done));
  };
}
// The arg entries name the parameters after the client, in the order of set's signature. Both are
// strings, so swapping them would still compile and would store the name as the value.
constexpr auto kSet = method<&set>(
    kSecretsClass, "set",
    "Stores a secret, or overwrites the one of the same name.\n\n"
    "Overwriting is a rotation: the account value is stored first, then\n"
    "pushed to the machines that already have it; `rotation` of the result\n"
    "says how far the push got and is None on a first write. A non-empty\n"
    "`failed_machines` is not a failed write: those machines keep the old\n"
    "value until they restart and read it again. `pending_next_boot` counts\n"
    "copies whose new value applies at the machine's next start\n"
    "(env-injected secrets, and anything on a stopped machine);\n"
    "`files_refreshed` counts file-injected secrets rewritten in running\n"
    "guests.",
    arg("name"), arg("value"));

Async<std::vector<rpc::UserSecret>> list(const core::ClientHandle& client) {
  return [client](auto done) { core::secrets::list(client, std::move(done)); };
}
constexpr auto kList = method<&list>(
    kSecretsClass, "list",
    "Every stored secret's name and timestamps, never the values, in the\n"
    "platform's order.");

// Exposed to Python as "delete", a reserved word in C++, hence the different function name.
Async<std::monostate> remove(const core::ClientHandle& client, std::string name) {
  return [client, name = std::move(name)](auto done) { core::secrets::remove(client, name, std::move(done)); };
}
constexpr auto kDelete = method<&remove>(
    kSecretsClass, "delete",
    "Deletes the account value only. Machines that already hold a copy keep\n"
    "it; removing a copy is `MachineSecrets.delete` on that machine.",
    arg("name"));

// A method constant reaches Python only through method_table, so a new one must be listed here
// too. The instance size and release_handle_object both assume a HandleObject and have to change
// together.
PyObject* build() {
  return build_object_type(kSecretsClass.name,
                           "The account's secret store: values machines are built with.\n"
                           "Reached as `client.secrets()`; one machine's own copies are\n"
                           "reached through that machine's `secrets()`.",
                           sizeof(HandleObject), method_table<kSet, kList, kDelete>(), nullptr,
                           release_handle_object);
}

}  // namespace secrets_class
}  // namespace

template <>
PyObject* build_class<ClassId::Secrets>() {
  return secrets_class::build();
}

}  // namespace ze::binding
