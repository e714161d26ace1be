/*
 * Runs the start, restore and build calls and returns their final replies while events go to a
 * sink. Each public coroutine opens a span and prepares its request; pumped then gets the
 * transport, opens the call and gives its event and reply ends to pump_progress. The flows differ
 * in what a cancel does: a start is aborted, while a restore or build that was sent is read to its
 * reply.
 */
#include "sdk_core/machines/progress_flows.h"

#include "rpc_types/catalogue.h"
#include "rpc_types/image_reference.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/machines/progress_pump.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;

namespace {

constexpr const char* kClient = "ze_sdk_core::client";

// Holds request and sink by reference, so callers keep both in their own frames until this ends.
// The two watches do different jobs: `cancel` ends the waits for the transport and in the pump,
// while `caller` goes to the opened call alone.
template <class Op>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> pumped(ClientInner& inner,
                                                                      const typename Op::Request& request,
                                                                      const ProgressSink& sink, CancelWatch* cancel,
                                                                      CancelWatch* caller,
                                                                      PumpCancel on_cancel = PumpCancel::read_on) {
  auto transport = co_await inner.transport(cancel);
  if (!transport) co_return fail(std::move(transport).error());
  auto ends = call<Op>(*transport, request, caller);
  // The idle limit restarts with every event and does not bound the whole call: events at 0, 50
  // and 100 seconds keep it going, and silence from then on ends it as stalled at 160.
  co_return co_await pump_progress<typename Op::Success>(std::move(ends.items), std::move(ends.reply), sink, cancel,
                                                         kProgressIdle, on_cancel);
}

// Shared by both start flows, which bring their own spans. It passes no `caller` watch; cancelling
// works through the pump's let_go instead.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> start_vm(ClientInner& inner, uuid::Uuid id, const ProgressSink& sink,
                                                           CancelWatch* cancel) {
  cat::VmStart::Request request;
  request.vm_id = id.bytes();
  // A start makes no machine: a caller that leaves takes the call with it.
  auto reply = co_await pumped<cat::VmStart>(inner, request, sink, cancel, nullptr, PumpCancel::let_go);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->vm);
}

}  // namespace

// The sink is taken by value because start_vm keeps a reference to it while suspended.
boost::asio::awaitable<Result<rpc::Vm, SdkError>> start_vm_with_progress(ClientInner& inner, uuid::Uuid id,
                                                                         ProgressSink sink, CancelWatch* cancel) {
  tracing::Span span("start_vm_with_progress", kClient, tracing::Level::info, {"vm_id"});
  span.record("vm_id", id.hyphenated());
  co_return co_await start_vm(inner, id, sink, cancel);
}

boost::asio::awaitable<Result<rpc::Vm, SdkError>> start_with_name(ClientInner& inner, uuid::Uuid id,
                                                                  CancelWatch* cancel) {
  tracing::Span span("start_with_name", kBranchTarget, tracing::Level::info, {"vm_id"});
  span.record("vm_id", id.hyphenated());
  // An empty sink makes the pump drop events after reading them. They still restart its idle
  // timer, so the stall limit applies here too.
  const ProgressSink none;
  co_return co_await start_vm(inner, id, none, cancel);
}

boost::asio::awaitable<Result<rpc::Vm, SdkError>> restore_snapshot_with_progress(
    ClientInner& inner, uuid::Uuid snapshot_id, std::optional<std::string> name, std::optional<std::string> node,
    std::optional<std::string> region, ProgressSink sink, CancelWatch* cancel, CancelWatch* caller) {
  tracing::Span span("restore_snapshot_with_progress", kClient, tracing::Level::info, {"snapshot_id"});
  span.record("snapshot_id", snapshot_id.hyphenated());
  cat::VmVcsRestore::Request request;
  request.snapshot_id = snapshot_id.bytes();
  request.name = std::move(name);
  // Node and region travel in two general text slots of the same type, so the compiler would not
  // notice a swap: node goes first, region second.
  request.aux_text = std::move(node);
  request.aux_text2 = std::move(region);
  // Leaves on_cancel at read_on: a cancelled caller stops waiting, but the forwarder reads on to
  // the reply.
  auto reply = co_await pumped<cat::VmVcsRestore>(inner, request, sink, cancel, caller);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->vm);
}

// An empty result means the image passed; a value is the error to return. That is the reverse of
// how a Result tests, so callers return early when it holds something.
std::optional<SdkError> check_image_reference(const std::string& image) {
  if (rpc::is_supported_image_reference(rpc::parse_image_reference(image))) return std::nullopt;
  return SdkError(sdk_error::InvalidImageRef{image});
}

boost::asio::awaitable<Result<rpc::ops::vm::build_commit::Success, SdkError>> collect_build_commit_progress(
    ClientInner& inner, rpc::ops::vm::build_commit::Request request, ProgressSink sink, CancelWatch* cancel,
    CancelWatch* caller) {
  tracing::Span span("collect_build_commit_progress", kClient, tracing::Level::debug, {});
  // Comes before pumped, so a refused image costs no transport and opens no call. The span is
  // already open, so the refusal happens inside it.
  if (auto refused = check_image_reference(request.image)) co_return fail(std::move(*refused));
  co_return co_await pumped<cat::VmBuildCommit>(inner, request, sink, cancel, caller);
}

}  // namespace ze::core::machines
