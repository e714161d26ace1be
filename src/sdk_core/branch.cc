/*
 * Runs three unary calls about a machine's live migration: reading it, starting it and cancelling
 * it. Each function hands spawn_call the completion and a coroutine body, which opens a span,
 * records the ids and passes its request to call_unary with the call's cancel watch. What the body
 * returns, a value or an SdkError, is the call's outcome. The bodies hold the client handle by
 * value, so the client state outlives the caller's own reference while a call runs.
 */
#include "sdk_core/branch.h"

#include "rpc_types/ops/unit_replies.h"
#include "rpc_types/ops/vm_requests.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::branch {
namespace {
namespace asio = boost::asio;
namespace op = rpc::ops::vm::vcs;
constexpr const char* kTarget = "ze_sdk_core::branch";
}  // namespace

void migration(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::optional<rpc::MigrationVm>> done) {
  spawn_call(std::move(done), [client, vm_id](CancelWatch& cancel) -> asio::awaitable<Result<std::optional<rpc::MigrationVm>, SdkError>> {
    tracing::Span span("migration", kTarget, tracing::Level::info, {"vm_id"});
    span.record("vm_id", vm_id.hyphenated());
    op::get_migration::Request request;
    request.vm_id = vm_id.bytes();
    auto reply = co_await call_unary<rpc::catalogue::VmVcsGetMigration>(*client, request,
                                                                 runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // An empty optional is a success too: a reply without a migration reaches the caller as
    // nullopt, and only the branch above yields an error.
    co_return std::move(reply->migration);
  });
}

void migrate(const ClientHandle& client, uuid::Uuid vm_id, std::optional<std::string> target_node,
             Completion<op::migrate::Success> done) {
  // Built before the body exists, because target_node is a parameter and is gone once this
  // function returns. A nullopt goes into the request unchanged.
  op::migrate::Request request{vm_id.bytes(), std::move(target_node)};
  spawn_call(std::move(done), [client, vm_id, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<op::migrate::Success, SdkError>> {
    tracing::Span span("migrate", kTarget, tracing::Level::info, {"vm_id"});
    span.record("vm_id", vm_id.hyphenated());
    // The reply already has the caller's type, so value and error both pass through without
    // unpacking.
    co_return co_await call_unary<rpc::catalogue::VmVcsMigrate>(*client, request, runtime_sleep, &cancel);
  });
}

void cancel_migration(const ClientHandle& client, uuid::Uuid vm_id, uuid::Uuid migration_id,
                      Completion<std::monostate> done) {
  spawn_call(std::move(done), [client, vm_id, migration_id](CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    tracing::Span span("cancel_migration", kTarget, tracing::Level::info, {"vm_id", "migration_id"});
    span.record("vm_id", vm_id.hyphenated());
    span.record("migration_id", migration_id.hyphenated());
    const op::cancel_migration::Request request{migration_id.bytes()};
    auto reply = co_await call_unary<rpc::catalogue::VmVcsCancelMigration>(*client, request,
                                                                    runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // The reply's content is dropped; success alone is the answer.
    co_return std::monostate{};
  });
}

}  // namespace ze::core::branch
