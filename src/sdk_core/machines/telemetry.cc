/*
 * Starts one call per entry point and hands its outcome to the caller's Completion. Entry points
 * that already hold a UUID, or need no machine, give unary_call_transport_first a span, a request
 * and a small function that takes the wanted part out of the reply. set_internet and apply_groups
 * get a textual reference instead, so each runs its own coroutine that resolves the reference to
 * an id and then sends the request. runtime_status turns its reply into a caller's view through
 * runtime_status_view, which is synchronous and needs no client.
 */
#include "sdk_core/machines/telemetry.h"

#include "rpc_types/catalogue.h"
#include "sdk_core/machines/lookup_awaitable.h"
#include "sdk_core/unary_op.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;
namespace vrt = vmm_runtime_types;

namespace {

constexpr const char* kVmOpsTarget = "ze_sdk_core::vm_ops";
constexpr const char* kClientTarget = "ze_sdk_core::client";

// Appends one line and sorts nothing, so the order of the calls is the order of the output. Key
// "vcpu.2" with value "x" gives "vcpu.2: x".
void colon_pair(std::vector<std::string>& lines, std::string_view key, std::string value) {
  std::string line(key);
  line += ": ";
  line += value;
  lines.push_back(std::move(line));
}

}  // namespace

// The result is optional, so a reply without a sample completes as a success with an empty value,
// distinct from a failed call.
void machine_metrics(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::Metrics>> done) {
  unary_call_transport_first<cat::VmMetrics>(
      client, machine_op_span("vm_metrics", kVmOpsTarget, id, tracing::Level::debug), vm_request<cat::VmMetrics>(id),
      [](auto&& reply) { return std::move(reply.metrics); }, std::move(done));
}

void list_machine_metrics(const ClientHandle& client, Completion<std::vector<rpc::UsageSnapshot>> done) {
  unary_call_transport_first<cat::VmListMetrics>(
      client, OpSpan{"list_vm_metrics", kVmOpsTarget, {}, tracing::Level::debug}, cat::VmListMetrics::Request{},
      [](auto&& reply) { return std::move(reply.snapshots); }, std::move(done));
}

void list_local_endpoints(const ClientHandle& client, Completion<std::vector<rpc::LocalVmEndpoint>> done) {
  unary_call_transport_first<cat::VmListLocalEndpoints>(
      client, OpSpan{"list_local_vm_endpoints", kVmOpsTarget, {}, tracing::Level::debug},
      cat::VmListLocalEndpoints::Request{}, [](auto&& reply) { return std::move(reply.endpoints); }, std::move(done));
}

// no_value stands where the other calls take a field from the reply: the caller learns that the
// call succeeded or failed, nothing more.
void reconfigure_network(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done) {
  unary_call_transport_first<cat::VmReconfigureNetwork>(client,
                                                        machine_op_span("reconfigure_vm_network", kVmOpsTarget, id),
                                                        vm_request<cat::VmReconfigureNetwork>(id), no_value,
                                                        std::move(done));
}

// The span goes under kBranchTarget, not one of the two targets defined above, so a log filter on
// those two does not show it.
void startup_info(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::StartupInfo>> done) {
  unary_call_transport_first<cat::VmStartupInfo>(client, machine_op_span("startup_info", kBranchTarget, id),
                                                 vm_request<cat::VmStartupInfo>(id),
                                                 [](auto&& reply) { return std::move(reply.startup_info); },
                                                 std::move(done));
}

void set_internet(const ClientHandle& client, std::string machine, std::optional<bool> ingress,
                  std::optional<bool> egress, Completion<rpc::Vm> done) {
  // The captures live in the closure, not in the coroutine's frame, so the closure has to outlive
  // every suspension in the body. The client handle is captured by value because the caller's
  // reference may be gone once this function returns.
  spawn_transport_call(client, std::move(done), [client, machine = std::move(machine), ingress, egress](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<rpc::Vm, SdkError>> {
    tracing::Span span("set_vm_internet", kClientTarget, tracing::Level::info, {"vm"});
    // Recorded as the caller wrote it and before it is resolved, so the span names the machine
    // even when the lookup fails.
    span.record("vm", machine);
    // The same cancel watch goes to the lookup and to the call after it. A lookup error ends the
    // operation before any change is sent.
    auto id = co_await resolve_vm(*client, machine, &cancel);
    if (!id) co_return fail(std::move(id).error());
    cat::VmSetInternet::Request request;
    request.vm_id = wire_id(*id);
    // Copied as optionals, which keeps "unset" apart from false: ingress=false with egress unset
    // sends a false ingress and no egress.
    request.ingress = ingress;
    request.egress = egress;
    auto reply = co_await unary_op<cat::VmSetInternet>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->vm);
  });
}

void apply_groups(const ClientHandle& client, std::string machine, std::vector<std::string> groups,
                  Completion<GroupChanges> done) {
  spawn_transport_call(client, std::move(done), [client, machine = std::move(machine), groups = std::move(groups)](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<GroupChanges, SdkError>> {
    tracing::Span span("apply_vm_groups", kClientTarget, tracing::Level::info, {"vm"});
    span.record("vm", machine);
    auto id = co_await resolve_vm(*client, machine, &cancel);
    if (!id) co_return fail(std::move(id).error());
    cat::VmApplyGroups::Request request;
    request.vm_id = wire_id(*id);
    // A copy, not a move: the lambda is not mutable, so its captures are const inside the body.
    request.groups = groups;
    auto reply = co_await unary_op<cat::VmApplyGroups>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return GroupChanges{std::move(reply->added), std::move(reply->removed)};
  });
}

// Fills the view in stages and returns at the first one with nothing more to tell: absent, present
// without health, present with health. Fields of a stage not reached keep their defaults, so
// absence_reason is set just when present is false.
RuntimeStatusView runtime_status_view(const rpc::RuntimeStatusObservation& observation) {
  RuntimeStatusView view;
  if (const auto* absent = std::get_if<rpc::runtime_observation::Absent>(&observation)) {
    view.absence_reason = std::string(rpc::client_text(absent->reason));
    return view;
  }
  const vrt::VmRuntimeStatus& status = std::get<rpc::runtime_observation::Present>(observation).runtime;
  view.present = true;
  view.state = std::string(vrt::to_string(status.state));
  view.memory_mib = status.memory_mib;
  view.guest_rpc_transport_ready = status.guest_rpc_transport_ready;
  view.virtio_mem_transport_ready = status.virtio_mem_transport_ready;
  // Without a health report, health stays unset and issues stays empty. A reader must check health
  // before taking an empty issue list to mean that nothing is wrong.
  if (!status.health) return view;
  const vrt::VmWorkerHealth& health = *status.health;
  view.health = std::string(vrt::to_string(health.overall));
  auto& lines = view.issues;
  // The order is part of what callers see: control, network, storage,
  // virtio-mem, capture, then each vCPU's issue before its stall.
  if (health.control.guest_rpc_transport) {
    colon_pair(lines, "control.guest_rpc_transport", std::string(vrt::to_string(*health.control.guest_rpc_transport)));
  }
  if (health.network.vsock_transport_reset_replay) {
    colon_pair(lines, "network.vsock_transport_reset_replay",
               std::string(vrt::to_string(*health.network.vsock_transport_reset_replay)));
  }
  if (health.network.vsock_activation) {
    colon_pair(lines, "network.vsock_activation", std::string(vrt::to_string(*health.network.vsock_activation)));
  }
  if (health.network.net_activation) {
    colon_pair(lines, "network.net_activation", std::string(vrt::to_string(*health.network.net_activation)));
  }
  if (health.storage.root_device_activation) {
    colon_pair(lines, "storage.root_device_activation",
               std::string(vrt::to_string(*health.storage.root_device_activation)));
  }
  if (health.virtio_mem.transport) {
    colon_pair(lines, "virtio_mem.transport", std::string(vrt::to_string(*health.virtio_mem.transport)));
  }
  if (health.virtio_mem.reclaim) {
    colon_pair(lines, "virtio_mem.reclaim", std::string(vrt::to_string(*health.virtio_mem.reclaim)));
  }
  if (health.capture.request) {
    colon_pair(lines, "capture.request", std::string(vrt::to_string(*health.capture.request)));
  }
  for (const vrt::VcpuHealth& vcpu : health.vcpus) {
    // A vCPU gives zero, one or two lines. With id 2 and both fields set they are "vcpu.2: ..."
    // and then "vcpu.2.stuck: ...".
    const std::string key = "vcpu." + std::to_string(vcpu.vcpu_id);
    if (vcpu.issue) colon_pair(lines, key, vrt::vcpu_issue_text(*vcpu.issue));
    if (vcpu.stuck) colon_pair(lines, key + ".stuck", vrt::vcpu_stuck_text(*vcpu.stuck));
  }
  return view;
}

void runtime_status(const ClientHandle& client, uuid::Uuid id, Completion<RuntimeStatusView> done) {
  unary_call_transport_first<cat::VmRuntimeStatus>(
      client, machine_op_span("vm_runtime_status", kClientTarget, id, tracing::Level::debug),
      vm_request<cat::VmRuntimeStatus>(id), [](auto&& reply) { return runtime_status_view(reply.runtime); },
      std::move(done));
}

}  // namespace ze::core::machines
