/*
 * Asks the service for one volume, for the list of volumes or for the snapshots of a volume, each
 * as a coroutine given to spawn_call together with the caller's completion. Inside it a span is
 * opened, a request is built and call_unary is awaited, with the cancel watch passed on so that
 * the call can be given up. A failed call returns its error; a successful one is cut down to the
 * one member of the reply that the caller wants.
 */
#include "sdk_core/volumes.h"

#include "rpc_types/ops/account_requests.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::volumes {
namespace {
namespace asio = boost::asio;
namespace op = rpc::ops::volume;
constexpr const char* kVolumesTarget = "ze_sdk_core::volumes";
}  // namespace

void get(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Volume> done) {
  // Client and id are captured by value, because the coroutine may still run after this function
  // has returned.
  spawn_call(*client, std::move(done), [client, id](CancelWatch& cancel) -> asio::awaitable<Result<rpc::Volume, SdkError>> {
    tracing::Span span("get", kVolumesTarget, tracing::Level::info, {"id"});
    span.record("id", id.hyphenated());
    const op::get::Request request{id.bytes()};
    auto reply = co_await call_unary<rpc::catalogue::VolumeGet>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->volume);
  });
}

void list(const ClientHandle& client, Completion<std::vector<rpc::Volume>> done) {
  spawn_call(*client, std::move(done), [client](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<rpc::Volume>, SdkError>> {
    tracing::Span span("list", kVolumesTarget, tracing::Level::info, {});
    const op::list::Request request{};
    // The span and the request are locals of the coroutine, so both stay alive while this wait is
    // suspended.
    auto reply = co_await call_unary<rpc::catalogue::VolumeList>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->volumes);
  });
}

void list_snapshots(const ClientHandle& client, uuid::Uuid volume_id, Completion<std::vector<rpc::Snapshot>> done) {
  spawn_call(*client, std::move(done), [client, volume_id](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<rpc::Snapshot>, SdkError>> {
    tracing::Span span("list_snapshots", kVolumesTarget, tracing::Level::info, {"volume_id"});
    span.record("volume_id", volume_id.hyphenated());
    const op::list_snapshots::Request request{volume_id.bytes()};
    auto reply = co_await call_unary<rpc::catalogue::VolumeListSnapshots>(*client, request,
                                                                  runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->snapshots);
  });
}

}  // namespace ze::core::volumes
