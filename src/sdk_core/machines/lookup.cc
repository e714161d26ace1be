/*
 * Resolves a machine reference to an id or a full record. Text that parses as an id is settled
 * locally; a name goes to the client's name cache and then to the platform, and a fresh answer is
 * stored in that cache. The awaitable functions share resolve_in_span for the id and fetch_vm for
 * the record, and differ in their spans and in how far they rely on the cache. The functions
 * taking a Completion wrap such work, or a single unary call, in a spawned call and return without
 * waiting for it.
 */
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/lookup_awaitable.h"

#include <variant>

#include "rpc_types/catalogue.h"
#include "sdk_core/machines/typed_vm_id.h"
#include "sdk_core/unary_op.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;

namespace {

// Has to view a whole string literal: list_machines passes its data() without the length, so the
// terminating zero marks the end.
constexpr std::string_view kVmsTarget = "ze_sdk_core::vms";
// The record lookup the switch makes is one of the machine operations.
constexpr const char* kRecordLookupTarget = "ze_sdk_core::vm_ops";

// An id and how it was found. from_cache is true just for a name answered by the cache, the one
// case where the id may be out of date.
struct Resolved {
  uuid::Uuid id;
  bool from_cache = false;
};

// Tries the cheapest source first: parsing, then the cache, then one call. The reference is held
// by reference across suspension, so the caller's string must live until this coroutine ends.
boost::asio::awaitable<Result<Resolved, SdkError>> resolve_detail(ClientInner& inner, const std::string& reference,
                                                                  CancelWatch* cancel) {
  // Parsing comes before the name lookup, so a machine whose name reads as an id cannot be found
  // by that name.
  if (auto id = parse_vm_reference(reference)) co_return Resolved{*id, false};
  if (auto cached = inner.vm_name_cache().find(reference)) co_return Resolved{*cached, true};
  cat::VmGetByName::Request request{reference};
  auto reply = co_await unary_op<cat::VmGetByName>(inner, request, cancel);
  if (!reply) co_return fail(std::move(reply).error());
  const uuid::Uuid id(reply->vm.id);
  // Reached after a successful reply, so a failed lookup leaves no entry and the next attempt asks
  // again.
  inner.vm_name_cache().insert(reference, id);
  // Marked as not cached although it was just stored: the answer is fresh, and
  // resolve_vm_to_record must not check it a second time.
  co_return Resolved{id, false};
}

// The same inside the span `resolve_vm`, which closes before whatever the
// caller does with the id.
boost::asio::awaitable<Result<Resolved, SdkError>> resolve_in_span(ClientInner& inner, const std::string& reference,
                                                                   CancelWatch* cancel) {
  tracing::Span span("resolve_vm", std::string(kVmsTarget), tracing::Level::debug, {"vm"});
  span.record("vm", reference);
  // Awaiting here, instead of handing the awaitable back, keeps the span open until the lookup has
  // ended.
  co_return co_await resolve_detail(inner, reference, cancel);
}

// One "vm.get", under the caller's span alone.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> fetch_vm(ClientInner& inner, uuid::Uuid id, CancelWatch* cancel) {
  cat::VmGet::Request request;
  request.vm_id = wire_id(id);
  auto reply = co_await unary_op<cat::VmGet>(inner, request, cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->vm);
}

// True for a NotFound answer from the platform alone. Other failures say nothing about whether the
// machine exists, so they must not count as a stale name.
bool is_not_found(const SdkError& error) {
  const auto* rpc = error.as<sdk_error::Rpc>();
  return rpc && std::holds_alternative<rpc::error::NotFound>(rpc->error);
}

}  // namespace

std::optional<uuid::Uuid> parse_vm_reference(std::string_view reference) {
  if (auto id = uuid::Uuid::parse_any(reference)) return id;
  return parse_typed_vm_id(reference);
}

// Takes the text by value so that this frame owns it while the inner coroutines refer to it. A
// cached id is returned without a check against the platform; resolve_vm_to_record makes that
// check.
boost::asio::awaitable<Result<uuid::Uuid, SdkError>> resolve_vm(ClientInner& inner, std::string reference,
                                                                CancelWatch* cancel) {
  auto resolved = co_await resolve_in_span(inner, reference, cancel);
  if (!resolved) co_return fail(std::move(resolved).error());
  co_return resolved->id;
}

boost::asio::awaitable<Result<rpc::Vm, SdkError>> get_vm(ClientInner& inner, uuid::Uuid id, CancelWatch* cancel) {
  tracing::Span span("get", std::string(kVmsTarget), tracing::Level::info, {"id"});
  span.record("id", id.hyphenated());
  co_return co_await fetch_vm(inner, id, cancel);
}

boost::asio::awaitable<Result<rpc::Vm, SdkError>> machine_record(ClientInner& inner, uuid::Uuid id,
                                                                 CancelWatch* cancel) {
  tracing::Span span("info", kBranchTarget, tracing::Level::info, {"vm_id"});
  span.record("vm_id", id.hyphenated());
  co_return co_await fetch_vm(inner, id, cancel);
}

// Runs at most two rounds. Say "web" is cached for machine A, which is now named "db": round 0
// fetches A, sees the other name and forgets the entry; round 1 asks for "web" by name, gets B and
// returns B's record.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> resolve_vm_to_record(ClientInner& inner, std::string reference,
                                                                       CancelWatch* cancel) {
  tracing::Span span("resolve", std::string(kVmsTarget), tracing::Level::info, {"vm"});
  span.record("vm", reference);
  for (int round = 0;; ++round) {
    auto resolved = co_await resolve_in_span(inner, reference, cancel);
    if (!resolved) co_return fail(std::move(resolved).error());
    auto vm = co_await get_vm(inner, resolved->id, cancel);
    // Parsed ids and fresh lookups return here, errors included. An id must not reach the name
    // comparison below, since its text would differ from the record's name and look stale. The
    // round test ends the loop, which has no other bound.
    if (!resolved->from_cache || round > 0) co_return vm;
    // A name learnt earlier may since have moved to another machine or
    // lost its machine; the platform's current answer wins.
    const bool stale = vm ? vm->name != reference : is_not_found(vm.error());
    // An error other than NotFound also leaves here, and the cached name stays for the next call.
    if (!stale) co_return vm;
    // Without this the next round would find the same entry and fetch the same machine.
    inner.vm_name_cache().forget(reference, resolved->id);
  }
}

boost::asio::awaitable<Result<rpc::Vm, SdkError>> resolve_vm_record(ClientInner& inner, std::string reference,
                                                                    CancelWatch* cancel) {
  tracing::Span span("resolve_vm_record", kRecordLookupTarget, tracing::Level::debug, {"vm"});
  span.record("vm", reference);
  if (parse_vm_reference(reference)) {
    // An id resolves to itself, with no call.
    auto resolved = co_await resolve_in_span(inner, reference, cancel);
    if (!resolved) co_return fail(std::move(resolved).error());
    co_return co_await fetch_vm(inner, resolved->id, cancel);
  }
  // The name path neither reads nor fills the cache. The reply already carries the whole record,
  // so no "vm.get" follows.
  cat::VmGetByName::Request request{std::move(reference)};
  auto reply = co_await unary_op<cat::VmGetByName>(inner, request, cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->vm);
}

boost::asio::awaitable<Result<std::vector<rpc::Vm>, SdkError>> list_vms(ClientInner& inner, CancelWatch* cancel) {
  tracing::Span span("list", std::string(kVmsTarget), tracing::Level::info, {});
  cat::VmList::Request request;  // no status filter, flag 0
  auto reply = co_await unary_op<cat::VmList>(inner, request, cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->vms);
}

void client_transport_ready(const ClientHandle& client, Completion<std::monostate> done) {
  // The body does nothing: the result that matters is whether the call gets as far as running it.
  spawn_transport_call(client, std::move(done),
                       [](CancelWatch&) -> boost::asio::awaitable<Result<std::monostate, SdkError>> {
                         co_return std::monostate{};
                       });
}

void get_machine(const ClientHandle& client, std::string reference, Completion<rpc::Vm> done) {
  // The closure keeps its own handle and text because this function returns before the work is
  // done. A coroutine lambda reads captures through its closure object, so that object must
  // outlive the coroutine.
  spawn_transport_call(client, std::move(done), [client, reference = std::move(reference)](
                                                    CancelWatch& cancel) -> boost::asio::awaitable<Result<rpc::Vm, SdkError>> {
    co_return co_await resolve_vm_to_record(*client, reference, &cancel);
  });
}

void machine_info(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done) {
  // Uses the span name and target of machine_record, so both forms of the operation trace alike.
  unary_call_transport_first<cat::VmGet>(client, machine_op_span("info", kBranchTarget, id),
                                         vm_request<cat::VmGet>(id), [](auto&& reply) { return std::move(reply.vm); },
                                         std::move(done));
}

void list_machines(const ClientHandle& client, Completion<std::vector<rpc::Vm>> done) {
  // No status filter, flag 0.
  unary_call_transport_first<cat::VmList>(client, OpSpan{"list", kVmsTarget.data()}, cat::VmList::Request{},
                                          [](auto&& reply) { return std::move(reply.vms); }, std::move(done));
}

}  // namespace ze::core::machines
