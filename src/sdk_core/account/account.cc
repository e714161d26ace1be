#include "sdk_core/account/account.h"

#include "rpc_types/account.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/unary_op.h"

namespace ze::core {

void me(const ClientHandle& client, Completion<std::optional<rpc::User>> done) {
  unary_call_transport_first<rpc::catalogue::Me>(
      client, OpSpan{"me", "ze_sdk_core::client"}, rpc::ops::me::Request{},
      on_outcome([](Result<rpc::ops::me::Success, SdkError> reply) -> Result<std::optional<rpc::User>, SdkError> {
        if (!reply) {
          // A credential that resolves to no account is an answer, not a failure.
          if (reply.error().error_code() == ErrorCode::unauthorized) return std::optional<rpc::User>{};
          return fail(std::move(reply).error());
        }
        return std::move(reply->user);
      }),
      std::move(done));
}

}  // namespace ze::core
