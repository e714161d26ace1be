/*
 * Trades an OIDC token for a GitHub runner token with one unary call. The token moves into the
 * request, the request into the coroutine body, and the reply's fields into the result, while an
 * error from the call is passed on as it came.
 */
#include "sdk_core/ci.h"

#include "rpc_types/account.h"
#include "rpc_types/ops/account_requests.h"
#include "support/saturating.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::ci {

void github_runner_token(const ClientHandle& client, std::string oidc_token, Completion<GithubRunnerToken> done) {
  namespace op = rpc::ops::ci::github_token;
  op::Request request{std::move(oidc_token)};
  spawn_call(*client, std::move(done), [client, request = std::move(request)](CancelWatch& cancel) -> boost::asio::awaitable<Result<GithubRunnerToken, SdkError>> {
    // No fields: the only argument is a credential.
    tracing::Span span("github_runner_token", "ze_sdk_core::ci", tracing::Level::info, {});
    auto reply = co_await call_unary<rpc::catalogue::CiGithubToken>(*client, request, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    // The reply is not used again, so its fields are moved out; installation_id alone goes through
    // a conversion, clamp_to_i64.
    co_return GithubRunnerToken{std::move(reply->token), std::move(reply->expires_at),
                                clamp_to_i64(reply->installation_id), std::move(reply->repository)};
  });
}

}  // namespace ze::core::ci
