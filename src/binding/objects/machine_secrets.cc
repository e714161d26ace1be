/*
 * Gives Python an object for the secrets of one machine, whose only state is a copied
 * MachineScope. A method call reaches that scope through SelfState, copies it together with its
 * string arguments into a start function, and the core request is made from those copies. The
 * scope is constructed in place by new_machine_secrets and destroyed by hand in release, so the
 * two have to change together.
 */
#include "binding/objects/machine_secrets.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/secrets.h"

namespace ze::binding {

struct MachineSecretsObject {
  PyObject_HEAD
  MachineScope scope;
};

template <>
struct SelfState<MachineScope> {
  // The class check must come before the cast, since reinterpret_cast tests nothing and would read
  // a foreign object as if it held a scope. The pointer leads into the Python object, so it is
  // good only while that object lives.
  static PyResult<const MachineScope*> of(PyObject* self, ClassDef& cls) {
    if (!is_instance(self, cls)) return fail(type_mismatch(self, cls.name));
    return &reinterpret_cast<MachineSecretsObject*>(self)->scope;
  }
};

namespace {
namespace machine_secrets_class {

Async<std::vector<rpc::Secret>> list(const MachineScope& m) {
  return [m](auto done) { core::secrets::list_on_machine(m.client, m.vm_id, std::move(done)); };
}
constexpr auto kList = method<&list>(
    kMachineSecretsClass, "list",
    "The machine's secrets as metadata (name, injection shape, timestamps),\n"
    "never the values, in the platform's order.");

Async<std::monostate> set(const MachineScope& m, std::string key, std::string value) {
  return [m, key = std::move(key), value = std::move(value)](auto done) {
    core::secrets::set_on_machine(m.client, m.vm_id, key, value, std::move(done));
  };
}
constexpr auto kSet = method<&set>(
    kMachineSecretsClass, "set",
    "Sets one secret on this machine alone; it never becomes the account\n"
    "value. `key` is the name the guest reads it by.",
    arg("key"), arg("value"));

Async<std::monostate> remove(const MachineScope& m, std::string key) {
  return [m, key = std::move(key)](auto done) {
    core::secrets::remove_on_machine(m.client, m.vm_id, key, std::move(done));
  };
}
constexpr auto kDelete = method<&remove>(kMachineSecretsClass, "delete", "Removes one secret from this machine.",
                                         arg("key"));

// Freeing the instance runs no C++ destructor, so the scope is destroyed first; otherwise its hold
// on the client would leak.
void release(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<MachineSecretsObject*>(self)->scope);
  free_instance(self);
}

PyObject* build() {
  return build_object_type(kMachineSecretsClass.name,
                           "One machine's own secrets. A value set here touches that machine\n"
                           "alone and is gone the next time the machine is rebuilt from its\n"
                           "image.",
                           sizeof(MachineSecretsObject), method_table<kList, kSet, kDelete>(), nullptr, &release);
}

}  // namespace machine_secrets_class
}  // namespace

template <>
PyObject* build_class<ClassId::MachineSecrets>() {
  return machine_secrets_class::build();
}

// A failed allocation returns before a scope exists, so there is nothing to undo.
PyResult<PyObject*> new_machine_secrets(MachineScope scope) {
  auto instance = allocate_instance(type_object(kMachineSecretsClass));
  if (!instance) return instance;
  ::new (&reinterpret_cast<MachineSecretsObject*>(*instance)->scope) MachineScope(std::move(scope));
  return instance;
}

}  // namespace ze::binding
