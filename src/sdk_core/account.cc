/*
 * Makes the Me call in a coroutine under its own tracing span and passes the reply's user on; the
 * unauthorized error is split off from the others, which go through unchanged.
 */
#include "sdk_core/account.h"

#include "rpc_types/account.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core {

void me(const ClientHandle& client, Completion<std::optional<rpc::User>> done) {
  // The handle is captured by value because me returns before the coroutine has finished, when the
  // caller's reference may be gone.
  spawn_transport_call(client, std::move(done), [client](CancelWatch& cancel) -> boost::asio::awaitable<Result<std::optional<rpc::User>, SdkError>> {
    tracing::Span span("me", "ze_sdk_core::client", tracing::Level::info, {});
    auto reply = co_await call_unary<rpc::catalogue::Me>(*client, rpc::ops::me::Request{}, runtime_sleep, &cancel);
    if (!reply) {
      // A credential that resolves to no account is an answer, not a failure.
      if (reply.error().error_code() == ErrorCode::unauthorized) co_return std::optional<rpc::User>{};
      co_return fail(std::move(reply).error());
    }
    co_return std::move(reply->user);
  });
}

}  // namespace ze::core
