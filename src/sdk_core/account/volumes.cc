/*
 * Reads volumes and their snapshots through unary calls that share one tracing target. Where an
 * operation takes an id, it goes into the request as bytes and into the span as hyphenated text.
 * Each reply mapper moves out the one field the caller wants and drops the wrapper around it.
 */
#include "sdk_core/account/volumes.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/account.h"
#include "sdk_core/unary_op.h"

namespace ze::core::volumes {
namespace {
namespace op = rpc::ops::volume;
constexpr const char* kVolumesTarget = "ze_sdk_core::volumes";
}  // namespace

void get(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Volume> done) {
  unary_call_transport_first<rpc::catalogue::VolumeGet>(
      client, OpSpan{"get", kVolumesTarget, {{"id", id.hyphenated()}}}, op::get::Request{id.bytes()},
      [](auto&& reply) { return std::move(reply.volume); }, std::move(done));
}

void list(const ClientHandle& client, Completion<std::vector<rpc::Volume>> done) {
  unary_call_transport_first<rpc::catalogue::VolumeList>(
      client, OpSpan{"list", kVolumesTarget}, op::list::Request{},
      [](auto&& reply) { return std::move(reply.volumes); }, std::move(done));
}

void list_snapshots(const ClientHandle& client, uuid::Uuid volume_id, Completion<std::vector<rpc::Snapshot>> done) {
  // This span's field is volume_id, while get records its id as `id`, so a trace search for one
  // volume has to look for both.
  unary_call_transport_first<rpc::catalogue::VolumeListSnapshots>(
      client, OpSpan{"list_snapshots", kVolumesTarget, {{"volume_id", volume_id.hyphenated()}}},
      op::list_snapshots::Request{volume_id.bytes()}, [](auto&& reply) { return std::move(reply.snapshots); },
      std::move(done));
}

}  // namespace ze::core::volumes
