/*
 * Lists regions by sending an empty request with OpSpan::none() instead of a named span, then
 * moves the vector out of the reply.
 */
#include "sdk_core/account/regions.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/region.h"
#include "sdk_core/unary_op.h"

namespace ze::core {

void list_regions(const ClientHandle& client, Completion<std::vector<rpc::Region>> done) {
  unary_call_transport_first<rpc::catalogue::RegionList>(
      client, OpSpan::none(), rpc::ops::region::list::Request{},
      [](auto&& reply) { return std::move(reply.regions); }, std::move(done));
}

}  // namespace ze::core
