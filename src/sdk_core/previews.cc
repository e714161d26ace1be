/*
 * Creates, lists, reads, stops and promotes previews, each as one unary call in a spawned
 * coroutine. The operations that take an id share by_id, which opens the span, builds the request
 * and returns the whole result, error included. create and list make their own requests. Each
 * closure holds a copy of the client handle, which keeps the reference passed to by_id valid until
 * its call is done.
 */
#include "sdk_core/previews.h"

#include "rpc_types/ops/account_requests.h"
#include "rpc_types/ops/unit_replies.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::previews {
namespace {

namespace asio = boost::asio;
namespace op = rpc::ops::preview;
constexpr const char* kPreviewsTarget = "ze_sdk_core::previews";

// get, stop and promote: one id in, the reply as it came.
template <class Op>
asio::awaitable<Result<typename Op::Success, SdkError>> by_id(ClientInner& client, const char* span_name, uuid::Uuid id,
                                                             CancelWatch& cancel) {
  // The field is declared here and filled on the next line. span_name is a bare pointer, so
  // callers pass string literals.
  tracing::Span span(span_name, kPreviewsTarget, tracing::Level::info, {"id"});
  span.record("id", id.hyphenated());
  typename Op::Request request;
  request.preview_id = id.bytes();
  co_return co_await call_unary<Op>(client, std::move(request), runtime_sleep, &cancel);
}

}  // namespace

void create(const ClientHandle& client, std::optional<std::string> image_tag, bool fork_volumes,
            Completion<Detail> done) {
  // An unset image_tag stays unset in the request; no default is put in its place here.
  op::create::Request request{std::move(image_tag), fork_volumes};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> asio::awaitable<Result<Detail, SdkError>> {
    tracing::Span span("create", kPreviewsTarget, tracing::Level::info, {});
    co_return co_await call_unary<rpc::catalogue::PreviewCreate>(*client, request, runtime_sleep, &cancel);
  });
}

void list(const ClientHandle& client, Completion<std::vector<rpc::Preview>> done) {
  spawn_call(*client, std::move(done), [client](CancelWatch& cancel) -> asio::awaitable<Result<std::vector<rpc::Preview>, SdkError>> {
    tracing::Span span("list", kPreviewsTarget, tracing::Level::info, {});
    const op::list::Request request{};
    auto reply = co_await call_unary<rpc::catalogue::PreviewList>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // Moves the list out of the reply, which is a local of this coroutine and ends with it.
    co_return std::move(reply->previews);
  });
}

void get(const ClientHandle& client, uuid::Uuid id, Completion<Detail> done) {
  spawn_call(*client, std::move(done), [client, id](CancelWatch& cancel) -> asio::awaitable<Result<Detail, SdkError>> {
    co_return co_await by_id<rpc::catalogue::PreviewGet>(*client, "get", id, cancel);
  });
}

void stop(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done) {
  spawn_call(*client, std::move(done), [client, id](CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    // Unlike get and promote, the reply is not handed on: an error passes through and a success
    // becomes an empty value.
    auto reply = co_await by_id<rpc::catalogue::PreviewStop>(*client, "stop", id, cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::monostate{};
  });
}

void promote(const ClientHandle& client, uuid::Uuid id, Completion<Detail> done) {
  spawn_call(*client, std::move(done), [client, id](CancelWatch& cancel) -> asio::awaitable<Result<Detail, SdkError>> {
    co_return co_await by_id<rpc::catalogue::PreviewPromote>(*client, "promote", id, cancel);
  });
}

}  // namespace ze::core::previews
