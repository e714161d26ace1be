/*
 * Turns preview operations into unary calls: each one builds its typed request and an OpSpan,
 * chooses how the reply is reduced, and hands both with `done` to unary_call_transport_first.
 * Operations on an existing preview go through by_id, so the id sent and the id traced come from
 * one argument. No state is kept between calls.
 */
#include "sdk_core/account/previews.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"

namespace ze::core::previews {
namespace {

namespace op = rpc::ops::preview;
constexpr const char* kPreviewsTarget = "ze_sdk_core::previews";

// get, stop and promote: one id in, in a span that names it.
template <class Op, class T, class Take>
void by_id(const ClientHandle& client, const char* span_name, uuid::Uuid id, Take take, Completion<T> done) {
  // Op's request type must have a preview_id that accepts id.bytes(); `take` decides which T the
  // decoded reply becomes.
  typename Op::Request request;
  request.preview_id = id.bytes();
  unary_call_transport_first<Op>(client, OpSpan{span_name, kPreviewsTarget, {{"id", id.hyphenated()}}},
                                 std::move(request), std::move(take), std::move(done));
}

}  // namespace

void create(const ClientHandle& client, std::optional<std::string> image_tag, bool fork_volumes,
            Completion<Detail> done) {
  unary_call_transport_first<rpc::catalogue::PreviewCreate>(client, OpSpan{"create", kPreviewsTarget},
                                                            op::create::Request{std::move(image_tag), fork_volumes},
                                                            whole_reply, std::move(done));
}

void list(const ClientHandle& client, Completion<std::vector<rpc::Preview>> done) {
  // The rows are moved out of the reply, so the caller gets the bare vector, empty if there are
  // none.
  unary_call_transport_first<rpc::catalogue::PreviewList>(
      client, OpSpan{"list", kPreviewsTarget}, op::list::Request{},
      [](auto&& reply) { return std::move(reply.previews); }, std::move(done));
}

void get(const ClientHandle& client, uuid::Uuid id, Completion<Detail> done) {
  by_id<rpc::catalogue::PreviewGet>(client, "get", id, whole_reply, std::move(done));
}

void stop(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done) {
  // Success carries only std::monostate, so completion without an error is the whole answer.
  by_id<rpc::catalogue::PreviewStop>(client, "stop", id, no_value, std::move(done));
}

void promote(const ClientHandle& client, uuid::Uuid id, Completion<Detail> done) {
  by_id<rpc::catalogue::PreviewPromote>(client, "promote", id, whole_reply, std::move(done));
}

}  // namespace ze::core::previews
