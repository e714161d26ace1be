#include "sdk_core/machines/telemetry.h"

#include "rpc_types/catalogue.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/unary_op.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;
namespace vrt = vmm_runtime_types;

namespace {

constexpr const char* kVmOpsTarget = "ze_sdk_core::vm_ops";
constexpr const char* kClientTarget = "ze_sdk_core::client";

tracing::Span machine_span(const char* name, const char* target, tracing::Level level, uuid::Uuid id) {
  tracing::Span span(name, target, level, {"vm_id"});
  span.record("vm_id", id.hyphenated());
  return span;
}

void colon_pair(std::vector<std::string>& lines, std::string_view key, std::string value) {
  std::string line(key);
  line += ": ";
  line += value;
  lines.push_back(std::move(line));
}

}  // namespace

void machine_metrics(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::Metrics>> done) {
  using T = std::optional<rpc::Metrics>;
  spawn_transport_call(client, std::move(done), [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<T, SdkError>> {
    auto span = machine_span("vm_metrics", kVmOpsTarget, tracing::Level::debug, id);
    cat::VmMetrics::Request request;
    request.vm_id = wire_id(id);
    auto reply = co_await unary_op<cat::VmMetrics>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->metrics);
  });
}

void list_machine_metrics(const ClientHandle& client, Completion<std::vector<rpc::UsageSnapshot>> done) {
  using T = std::vector<rpc::UsageSnapshot>;
  spawn_transport_call(client, std::move(done), [client](CancelWatch& cancel) -> boost::asio::awaitable<Result<T, SdkError>> {
    tracing::Span span("list_vm_metrics", kVmOpsTarget, tracing::Level::debug, {});
    cat::VmListMetrics::Request request;
    auto reply = co_await unary_op<cat::VmListMetrics>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->snapshots);
  });
}

void list_local_endpoints(const ClientHandle& client, Completion<std::vector<rpc::LocalVmEndpoint>> done) {
  using T = std::vector<rpc::LocalVmEndpoint>;
  spawn_transport_call(client, std::move(done), [client](CancelWatch& cancel) -> boost::asio::awaitable<Result<T, SdkError>> {
    tracing::Span span("list_local_vm_endpoints", kVmOpsTarget, tracing::Level::debug, {});
    cat::VmListLocalEndpoints::Request request;
    auto reply = co_await unary_op<cat::VmListLocalEndpoints>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->endpoints);
  });
}

void reconfigure_network(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done) {
  spawn_transport_call(client, std::move(done), [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<std::monostate, SdkError>> {
    auto span = machine_span("reconfigure_vm_network", kVmOpsTarget, tracing::Level::info, id);
    cat::VmReconfigureNetwork::Request request;
    request.vm_id = wire_id(id);
    auto reply = co_await unary_op<cat::VmReconfigureNetwork>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::monostate{};
  });
}

void startup_info(const ClientHandle& client, uuid::Uuid id, Completion<std::optional<rpc::StartupInfo>> done) {
  using T = std::optional<rpc::StartupInfo>;
  spawn_transport_call(client, std::move(done), [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<T, SdkError>> {
    auto span = machine_span("startup_info", kBranchTarget, tracing::Level::info, id);
    cat::VmStartupInfo::Request request;
    request.vm_id = wire_id(id);
    auto reply = co_await unary_op<cat::VmStartupInfo>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::move(reply->startup_info);
  });
}

void set_internet(const ClientHandle& client, std::string machine, std::optional<bool> ingress,
                  std::optional<bool> egress, Completion<rpc::Vm> done) {
  spawn_transport_call(client, std::move(done), [client, machine = std::move(machine), ingress, egress](
                                  CancelWatch& cancel) -> boost::asio::awaitable<Result<rpc::Vm, SdkError>> {
    tracing::Span span("set_vm_internet", kClientTarget, tracing::Level::info, {"vm"});
    span.record("vm", machine);
    auto id = co_await resolve_vm(*client, machine, &cancel);
    if (!id) co_return fail(std::move(id).error());
    cat::VmSetInternet::Request request;
    request.vm_id = wire_id(*id);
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
    request.groups = groups;
    auto reply = co_await unary_op<cat::VmApplyGroups>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return GroupChanges{std::move(reply->added), std::move(reply->removed)};
  });
}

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
    const std::string key = "vcpu." + std::to_string(vcpu.vcpu_id);
    if (vcpu.issue) colon_pair(lines, key, vrt::vcpu_issue_text(*vcpu.issue));
    if (vcpu.stuck) colon_pair(lines, key + ".stuck", vrt::vcpu_stuck_text(*vcpu.stuck));
  }
  return view;
}

void runtime_status(const ClientHandle& client, uuid::Uuid id, Completion<RuntimeStatusView> done) {
  spawn_transport_call(client, std::move(done), [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<RuntimeStatusView, SdkError>> {
    auto span = machine_span("vm_runtime_status", kClientTarget, tracing::Level::debug, id);
    cat::VmRuntimeStatus::Request request;
    request.vm_id = wire_id(id);
    auto reply = co_await unary_op<cat::VmRuntimeStatus>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return runtime_status_view(reply->runtime);
  });
}

}  // namespace ze::core::machines
