/*
 * Runs the group operations as unary catalogue calls. A public function packs its arguments and
 * the client handle into a coroutine for spawn_call, which takes the completion. Inside, a span
 * records the slugs and names it is given, call_unary sends the request under the call's cancel
 * watch, and a failed reply hands its error on unchanged. A good reply is turned into the core's
 * own types by from_wire, or into a bare success where the operation has nothing to return.
 */
#include "sdk_core/groups.h"

#include "rpc_types/groups.h"
#include "rpc_types/ops/account_requests.h"
#include "rpc_types/ops/unit_replies.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::groups {
namespace {

namespace asio = boost::asio;
namespace op = rpc::ops::group;
constexpr const char* kGroupsTarget = "ze_sdk_core::groups";

// Consumes the wire value: the strings are moved out, so the caller must not read them from it
// afterwards.
Group from_wire(rpc::Group&& g) { return Group{uuid::Uuid(g.id), std::move(g.slug), std::move(g.ula_prefix)}; }

Member from_wire(rpc::GroupMember&& m) {
  return Member{uuid::Uuid(m.group_id), uuid::Uuid(m.vm_id), std::move(m.dns_name), std::move(m.ula_addr)};
}

}  // namespace

void create(const ClientHandle& client, std::string slug, Completion<Group> done) {
  // The handle is captured by value because `client` is a reference that may be gone once this
  // function returns, while the coroutine still uses *client after its waits.
  spawn_call(*client, std::move(done), [client, slug = std::move(slug)](CancelWatch& cancel) -> asio::awaitable<Result<Group, SdkError>> {
    tracing::Span span("create", kGroupsTarget, tracing::Level::info, {"slug"});
    span.record("slug", slug);
    // The closure is not mutable, so slug is const here and the request takes a copy; the captured
    // string stays intact.
    const op::create::Request request{slug};
    auto reply = co_await call_unary<rpc::catalogue::GroupCreate>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return from_wire(std::move(reply->group));
  });
}

// The trailing underscore is needed because delete is a C++ keyword.
void delete_(const ClientHandle& client, std::string slug, Completion<std::monostate> done) {
  spawn_call(*client, std::move(done), [client, slug = std::move(slug)](CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    tracing::Span span("delete", kGroupsTarget, tracing::Level::info, {"slug"});
    span.record("slug", slug);
    const op::delete_::Request request{slug};
    auto reply = co_await call_unary<rpc::catalogue::GroupDelete>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Success carries no value, so whatever the reply holds is dropped and the caller learns just
    // that the call went through.
    co_return std::monostate{};
  });
}

void list(const ClientHandle& client, Completion<std::vector<Group>> done) {
  spawn_call(*client, std::move(done), [client](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<Group>, SdkError>> {
    tracing::Span span("list", kGroupsTarget, tracing::Level::info, {});
    const op::list::Request request{};
    auto reply = co_await call_unary<rpc::catalogue::GroupList>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    std::vector<Group> groups;
    groups.reserve(reply->groups.size());
    // The elements are taken by non-const reference so that their strings can be moved; the reply
    // is not read again after the loop. An empty reply gives an empty vector, not an error.
    for (auto& g : reply->groups) groups.push_back(from_wire(std::move(g)));
    co_return groups;
  });
}

void add_member(const ClientHandle& client, std::string group_slug, std::string vm_name,
                std::optional<std::string> dns_name, Completion<AddedMember> done) {
  // Built before the spawn from parameters this function owns, so the closure carries one request.
  // An absent dns_name is replaced here, which leaves the coroutine no optional to handle.
  op::add_member::Request request{std::move(group_slug), std::move(vm_name), std::move(dns_name).value_or("")};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<AddedMember, SdkError>> {
    tracing::Span span("add_member", kGroupsTarget, tracing::Level::info, {"group_slug", "vm_name"});
    span.record("group_slug", request.group_slug);
    span.record("vm_name", request.vm_name);
    auto reply = co_await call_unary<rpc::catalogue::GroupAddMember>(*client, request, runtime_sleep,
                                                              &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Braced initialisers run left to right: the member is moved out first, then the flag is read,
    // which that move does not touch.
    co_return AddedMember{from_wire(std::move(reply->member)), reply->attaches_on_next_start};
  });
}

void remove_member(const ClientHandle& client, std::string group_slug, std::string vm_name,
                   Completion<std::monostate> done) {
  op::remove_member::Request request{std::move(group_slug), std::move(vm_name)};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    tracing::Span span("remove_member", kGroupsTarget, tracing::Level::info, {"group_slug", "vm_name"});
    span.record("group_slug", request.group_slug);
    span.record("vm_name", request.vm_name);
    auto reply = co_await call_unary<rpc::catalogue::GroupRemoveMember>(*client, request,
                                                                 runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::monostate{};
  });
}

void list_members(const ClientHandle& client, std::string group_slug, Completion<std::vector<Member>> done) {
  spawn_call(*client, std::move(done), [client, slug = std::move(group_slug)](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<Member>, SdkError>> {
    tracing::Span span("list_members", kGroupsTarget, tracing::Level::info, {"group_slug"});
    span.record("group_slug", slug);
    const op::list_members::Request request{slug};
    auto reply = co_await call_unary<rpc::catalogue::GroupListMembers>(*client, request,
                                                                runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    std::vector<Member> members;
    members.reserve(reply->members.size());
    // Keeps the reply's order, as list does for groups.
    for (auto& m : reply->members) members.push_back(from_wire(std::move(m)));
    co_return members;
  });
}

}  // namespace ze::core::groups
