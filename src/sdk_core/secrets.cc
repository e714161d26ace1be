/*
 * Sets, lists and deletes secrets at two levels: the account's, named by name, and one machine's,
 * named by its id and a key. Each entry point moves its arguments into a request before the spawn,
 * and the coroutine opens a span, makes one unary call and completes with the result. Calls whose
 * reply is of no use to the caller share call_for_nothing. Both levels use the span names "set",
 * "list" and "delete", so the vm_id field is what tells them apart in a trace.
 */
#include "sdk_core/secrets.h"

#include "rpc_types/env_var.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account_requests.h"
#include "rpc_types/ops/unit_replies.h"
#include "rpc_types/ops/vm_requests.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"
#include "tracing/tracing.h"

namespace ze::core::secrets {
namespace {

constexpr const char* kSecretsTarget = "ze_sdk_core::secrets";

// The span of one operation: account ones carry nothing, machine ones the
// machine's id. Never a name, key or value.
tracing::Span account_span(const char* name) { return tracing::Span(name, kSecretsTarget, tracing::Level::info, {}); }
// Declares vm_id without a value; each caller records it right after opening the span and before
// its call.
tracing::Span machine_span(const char* name) { return tracing::Span(name, kSecretsTarget, tracing::Level::info, {"vm_id"}); }

// Runs one unary call whose reply carries nothing the caller needs.
template <class Op>
boost::asio::awaitable<Result<std::monostate, SdkError>> call_for_nothing(ClientInner& client,
                                                                          const typename Op::Request& request,
                                                                          CancelWatch& cancel) {
  // The request is held by reference across this suspension, so it must outlive the call. The
  // callers keep it in their closure and await this coroutine there.
  auto reply = co_await call_unary<Op>(client, request, runtime_sleep, &cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::monostate{};
}

}  // namespace

void set(const ClientHandle& client, std::string name, std::string value,
         Completion<rpc::ops::secret::set::Success> done) {
  // Name first, then value. Both are strings, so swapping them would still compile and would send
  // the secret as the name.
  rpc::EnvVar request{std::move(name), std::move(value)};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel)
                                  -> boost::asio::awaitable<Result<rpc::ops::secret::set::Success, SdkError>> {
    auto span = account_span("set");
    auto reply = co_await call_unary<rpc::catalogue::SecretSet>(*client, request, runtime_sleep,
                                                                     &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Hands on the whole reply, where set_on_machine reports success alone.
    co_return std::move(*reply);
  });
}

void list(const ClientHandle& client, Completion<std::vector<rpc::UserSecret>> done) {
  spawn_call(*client, std::move(done), [client](CancelWatch& cancel)
                                  -> boost::asio::awaitable<Result<std::vector<rpc::UserSecret>, SdkError>> {
    auto span = account_span("list");
    const rpc::ops::secret::list::Request request{};
    auto reply = co_await call_unary<rpc::catalogue::SecretList>(*client, request, runtime_sleep,
                                                                      &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->secrets);
  });
}

void remove(const ClientHandle& client, std::string name, Completion<std::monostate> done) {
  // The namespace ends in an underscore because delete is a C++ keyword. The span below uses the
  // plain word.
  rpc::ops::secret::delete_::Request request{std::move(name)};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<std::monostate, SdkError>> {
    auto span = account_span("delete");
    co_return co_await call_for_nothing<rpc::catalogue::SecretDelete>(*client, request, cancel);
  });
}

void set_on_machine(const ClientHandle& client, uuid::Uuid vm_id, std::string key, std::string value,
                    Completion<std::monostate> done) {
  // The order is machine id, key, value. As in set, the compiler would not notice the two strings
  // changing places.
  rpc::ops::vm::secrets::set::Request request{vm_id.bytes(), std::move(key), std::move(value)};
  // vm_id is captured beside the request, which already holds its raw bytes, because the span
  // needs the UUID's hyphenated text.
  spawn_call(*client, std::move(done), [client, vm_id, request = std::move(request)](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<std::monostate, SdkError>> {
    auto span = machine_span("set");
    span.record("vm_id", vm_id.hyphenated());
    co_return co_await call_for_nothing<rpc::catalogue::VmSecretsSet>(*client, request, cancel);
  });
}

void list_on_machine(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::vector<rpc::Secret>> done) {
  spawn_call(*client, std::move(done), [client, vm_id](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<std::vector<rpc::Secret>, SdkError>> {
    auto span = machine_span("list");
    span.record("vm_id", vm_id.hyphenated());
    rpc::ops::vm::secrets::list::Request request;
    request.vm_id = vm_id.bytes();
    auto reply = co_await call_unary<rpc::catalogue::VmSecretsList>(*client, request,
                                                                           runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Moves the list out of the local reply; an empty list is a success like any other.
    co_return std::move(reply->secrets);
  });
}

void remove_on_machine(const ClientHandle& client, uuid::Uuid vm_id, std::string key, Completion<std::monostate> done) {
  rpc::ops::vm::secrets::delete_::Request request{vm_id.bytes(), std::move(key)};
  spawn_call(*client, std::move(done), [client, vm_id, request = std::move(request)](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<std::monostate, SdkError>> {
    auto span = machine_span("delete");
    span.record("vm_id", vm_id.hyphenated());
    // Passes the call's error on unchanged, so whatever the service answers for an unknown key
    // reaches the caller without being reinterpreted here.
    co_return co_await call_for_nothing<rpc::catalogue::VmSecretsDelete>(*client, request, cancel);
  });
}

}  // namespace ze::core::secrets
