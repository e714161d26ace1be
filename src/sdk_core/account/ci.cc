/*
 * Makes one unary call that moves the OIDC token into the request and moves the reply's fields out
 * into the caller's GithubRunnerToken.
 */
#include "sdk_core/account/ci.h"

#include "rpc_types/account.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"
#include "support/saturating.h"

namespace ze::core::ci {

void github_runner_token(const ClientHandle& client, std::string oidc_token, Completion<GithubRunnerToken> done) {
  namespace op = rpc::ops::ci::github_token;
  op::Request request{std::move(oidc_token)};
  // No fields: the only argument is a credential.
  unary_call_transport_first<rpc::catalogue::CiGithubToken>(
      client, OpSpan{"github_runner_token", "ze_sdk_core::ci"}, std::move(request),
      [](auto&& reply) {
        // The wire id is clamped, not cast: a value above the signed 64-bit maximum becomes that
        // maximum instead of turning negative.
        return GithubRunnerToken{std::move(reply.token), std::move(reply.expires_at),
                                 clamp_to_i64(reply.installation_id), std::move(reply.repository)};
      },
      std::move(done));
}

}  // namespace ze::core::ci
