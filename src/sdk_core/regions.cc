/*
 * Lists regions with one unary call: the request is empty, and the caller gets either the reply's
 * list, moved out in the order it came, or the call's error.
 */
#include "sdk_core/regions.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/region.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core {

void list_regions(const ClientHandle& client, Completion<std::vector<rpc::Region>> done) {
  spawn_call(std::move(done), [client](CancelWatch& cancel) -> boost::asio::awaitable<Result<std::vector<rpc::Region>, SdkError>> {
    auto reply =
        co_await call_unary<rpc::catalogue::RegionList>(*client, rpc::ops::region::list::Request{}, runtime_sleep, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->regions);
  });
}

}  // namespace ze::core
