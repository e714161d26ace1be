// Groups: private networks between the account's machines.
#include <optional>
#include <string>
#include <vector>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/groups.h"

namespace ze::binding {
namespace {
namespace groups_class {

// No argument is checked here: slugs, machine names and DNS labels go to
// the platform as given, and its answer decides.

Async<core::groups::Group> create(const core::ClientHandle& client, std::string slug) {
  // The body owns its client handle and slug because it may run after the arguments of this call
  // are gone. It is mutable so that the slug can be moved on to the core, which also means it can
  // run only once.
  return [client, slug = std::move(slug)](auto done) mutable { core::groups::create(client, std::move(slug), std::move(done)); };
}
constexpr auto kCreate = method<&create>(
    kGroupsClass, "create",
    "Creates a group under `slug`, which becomes part of DNS names:\n"
    "lowercase letters, digits, hyphens and underscores, at most 63\n"
    "characters. Raises Conflict when the slug is already in use.",
    arg("slug"));

// The trailing underscore is there because delete is a C++ keyword; Python sees the name given in
// kDelete. std::monostate marks a call that completes without a value.
Async<std::monostate> delete_(const core::ClientHandle& client, std::string slug) {
  return [client, slug = std::move(slug)](auto done) mutable {
    core::groups::delete_(client, std::move(slug), std::move(done));
  };
}
constexpr auto kDelete = method<&delete_>(
    kGroupsClass, "delete",
    "Deletes a group: its members lose the overlay network, the machines\n"
    "themselves are untouched. Raises NotFound when no group has the slug.",
    arg("slug"));

Async<std::vector<core::groups::Group>> list(const core::ClientHandle& client) {
  return [client](auto done) { core::groups::list(client, std::move(done)); };
}
constexpr auto kList = method<&list>(kGroupsClass, "list",
                                     "Every group the caller owns, as `Group` records, in the platform's order.");

// An omitted dns_name travels on as an empty optional and is not filled in here. Adding "web-1"
// without one sends nullopt, not "web-1", so the default to the machine's name is chosen further
// on.
Async<core::groups::AddedMember> add_member(const core::ClientHandle& client, std::string group,
                                            std::string machine_name, std::optional<std::string> dns_name) {
  return [client, group = std::move(group), machine_name = std::move(machine_name),
          dns_name = std::move(dns_name)](auto done) mutable {
    core::groups::add_member(client, std::move(group), std::move(machine_name), std::move(dns_name),
                             std::move(done));
  };
}
// The arg names are matched to the parameters after the client by position. Since group and
// machine_name are both strings, swapping two of them would still compile and would send each
// value in the other's place.
constexpr auto kAddMember = method<&add_member>(
    kGroupsClass, "add_member",
    "Puts the machine named `machine_name` into the group with slug\n"
    "`group`, resolvable inside it under `dns_name` (by default the\n"
    "machine's name). A DNS label is at most 63 characters: a longer one\n"
    "makes a member its peers cannot resolve. See\n"
    "`AddedMember.attaches_on_next_start`. Raises NotFound when the name\n"
    "is not one of the caller's machines.",
    arg("group"), arg("machine_name"), arg("dns_name"));

Async<std::monostate> remove_member(const core::ClientHandle& client, std::string group,
                                    std::string machine_name) {
  // Both strings are moved into the body and then into the core, so neither may be read after the
  // call below.
  return [client, group = std::move(group), machine_name = std::move(machine_name)](auto done) mutable {
    core::groups::remove_member(client, std::move(group), std::move(machine_name), std::move(done));
  };
}
constexpr auto kRemoveMember = method<&remove_member>(
    kGroupsClass, "remove_member",
    "Takes a machine out of a group. Raises NotFound when it is not a member.", arg("group"),
    arg("machine_name"));

// The group is not looked up first; an unknown slug is answered by the platform through the
// completion.
Async<std::vector<core::groups::Member>> list_members(const core::ClientHandle& client, std::string group) {
  return [client, group = std::move(group)](auto done) mutable {
    core::groups::list_members(client, std::move(group), std::move(done));
  };
}
constexpr auto kListMembers = method<&list_members>(
    kGroupsClass, "list_members", "Who is in a group and at which address, as `GroupMember` records.",
    arg("group"));

// A new method becomes visible in Python only once its declaration is in this table. There is no
// constructor entry: Client's groups() makes the instances through new_handle_object, whose
// HandleObject layout the size and release function here must match.
PyObject* build() {
  return build_object_type(kGroupsClass.name, "Private networks between machines.", sizeof(HandleObject),
                           method_table<kCreate, kDelete, kList, kAddMember, kRemoveMember, kListMembers>(),
                           nullptr, release_handle_object);
}

}  // namespace groups_class
}  // namespace

template <>
PyObject* build_class<ClassId::Groups>() {
  return groups_class::build();
}

}  // namespace ze::binding
