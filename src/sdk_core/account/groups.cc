/*
 * Turns group and membership operations into single unary calls and converts the wire replies into
 * Group, Member and AddedMember. Each entry point pairs a request with a span from group_span and
 * hands both to unary_call_transport_first, with a lambda that maps the reply or no_value where
 * there is nothing to return. The file keeps no state between calls.
 */
#include "sdk_core/account/groups.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/groups.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"

namespace ze::core::groups {
namespace {

namespace op = rpc::ops::group;
constexpr const char* kGroupsTarget = "ze_sdk_core::groups";

Group from_wire(rpc::Group&& g) { return Group{uuid::Uuid(g.id), std::move(g.slug), std::move(g.ula_prefix)}; }

// The wire's vm_id becomes machine_id here; the order of the initializers must follow the order of
// Member's fields.
Member from_wire(rpc::GroupMember&& m) {
  return Member{uuid::Uuid(m.group_id), uuid::Uuid(m.vm_id), std::move(m.dns_name), std::move(m.ula_addr)};
}

// Converts a reply's list in order; the element type picks the from_wire overload, so a new wire
// type needs its own overload above.
template <class Wire>
auto all_from_wire(std::vector<Wire>&& wire) {
  // decltype does not evaluate its operand, so front() is not really called and an empty list is
  // fine.
  std::vector<decltype(from_wire(std::move(wire.front())))> out;
  out.reserve(wire.size());
  // w is an lvalue although wire is an rvalue reference, so it takes the explicit move to match
  // from_wire's && parameter.
  for (auto& w : wire) out.push_back(from_wire(std::move(w)));
  return out;
}

OpSpan group_span(const char* name, std::vector<std::pair<const char*, std::string>> fields = {}) {
  return OpSpan{name, kGroupsTarget, std::move(fields)};
}

}  // namespace

void create(const ClientHandle& client, std::string slug, Completion<Group> done) {
  // slug is copied into both arguments: their evaluation order is unspecified, so moving it into
  // one could leave the other empty.
  unary_call_transport_first<rpc::catalogue::GroupCreate>(
      client, group_span("create", {{"slug", slug}}), op::create::Request{slug},
      [](auto&& reply) { return from_wire(std::move(reply.group)); }, std::move(done));
}

void delete_(const ClientHandle& client, std::string slug, Completion<std::monostate> done) {
  unary_call_transport_first<rpc::catalogue::GroupDelete>(client, group_span("delete", {{"slug", slug}}),
                                                          op::delete_::Request{slug}, no_value, std::move(done));
}

void list(const ClientHandle& client, Completion<std::vector<Group>> done) {
  unary_call_transport_first<rpc::catalogue::GroupList>(
      client, group_span("list"), op::list::Request{},
      [](auto&& reply) { return all_from_wire(std::move(reply.groups)); }, std::move(done));
}

void add_member(const ClientHandle& client, std::string group_slug, std::string vm_name,
                std::optional<std::string> dns_name, Completion<AddedMember> done) {
  op::add_member::Request request{std::move(group_slug), std::move(vm_name), std::move(dns_name).value_or("")};
  // The names now live in request, as the parameters were moved from; the span copies them before
  // request itself is moved into the call.
  auto span = group_span("add_member", {{"group_slug", request.group_slug}, {"vm_name", request.vm_name}});
  unary_call_transport_first<rpc::catalogue::GroupAddMember>(
      client, std::move(span), std::move(request),
      [](auto&& reply) { return AddedMember{from_wire(std::move(reply.member)), reply.attaches_on_next_start}; },
      std::move(done));
}

void remove_member(const ClientHandle& client, std::string group_slug, std::string vm_name,
                   Completion<std::monostate> done) {
  op::remove_member::Request request{std::move(group_slug), std::move(vm_name)};
  auto span = group_span("remove_member", {{"group_slug", request.group_slug}, {"vm_name", request.vm_name}});
  unary_call_transport_first<rpc::catalogue::GroupRemoveMember>(client, std::move(span), std::move(request), no_value,
                                                                std::move(done));
}

void list_members(const ClientHandle& client, std::string group_slug, Completion<std::vector<Member>> done) {
  // The span takes its copy in a statement of its own, so the slug can be moved into the request
  // afterwards.
  auto span = group_span("list_members", {{"group_slug", group_slug}});
  unary_call_transport_first<rpc::catalogue::GroupListMembers>(
      client, std::move(span), op::list_members::Request{std::move(group_slug)},
      [](auto&& reply) { return all_from_wire(std::move(reply.members)); }, std::move(done));
}

}  // namespace ze::core::groups
