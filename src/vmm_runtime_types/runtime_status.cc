#include "vmm_runtime_types/runtime_status.h"

namespace ze::vmm_runtime_types {

// Every enum here is strict, so a decoded value is always a listed one; the
// empty fall-through texts are unreachable from the wire.

std::string_view to_string(VmRuntimeState value) {
  switch (value) {
    case VmRuntimeState::unknown: return "unknown";
    case VmRuntimeState::running: return "running";
    case VmRuntimeState::pause_requested: return "pause_requested";
    case VmRuntimeState::paused: return "paused";
    case VmRuntimeState::capture_requested: return "capture_requested";
    case VmRuntimeState::captured: return "captured";
    case VmRuntimeState::shutdown_requested: return "shutdown_requested";
    case VmRuntimeState::shutdown: return "shutdown";
    case VmRuntimeState::failed: return "failed";
    case VmRuntimeState::running_and_capturing: return "running_and_capturing";
  }
  return "";
}

std::string_view to_string(VmWorkerHealthState value) {
  switch (value) {
    case VmWorkerHealthState::healthy: return "HEALTHY";
    case VmWorkerHealthState::degraded: return "DEGRADED";
    case VmWorkerHealthState::failed: return "FAILED";
  }
  return "";
}

std::string_view to_string(ControlIssue value) {
  return value == ControlIssue::guest_rpc_transport_unavailable ? "guest_rpc_transport_unavailable" : "";
}

std::string_view to_string(NetworkIssue value) {
  switch (value) {
    case NetworkIssue::vsock_transport_reset_replay_failed: return "vsock_transport_reset_replay_failed";
    case NetworkIssue::vsock_activation_failed: return "vsock_activation_failed";
    case NetworkIssue::net_activation_failed: return "net_activation_failed";
  }
  return "";
}

std::string_view to_string(StorageIssue value) {
  return value == StorageIssue::root_device_activation_failed ? "root_device_activation_failed" : "";
}

std::string_view to_string(VirtioMemIssue value) {
  switch (value) {
    case VirtioMemIssue::transport_unavailable: return "transport_unavailable";
    case VirtioMemIssue::reclaim_failed: return "reclaim_failed";
  }
  return "";
}

std::string_view to_string(CaptureIssue value) {
  return value == CaptureIssue::request_failed ? "request_failed" : "";
}

std::string_view to_string(VcpuStuckTrigger value) {
  switch (value) {
    case VcpuStuckTrigger::busy_spin_no_exits: return "busy_spin_no_exits";
    case VcpuStuckTrigger::stalled_in_kvm_vcpu_block: return "stalled_in_kvm_vcpu_block";
  }
  return "";
}

std::string vcpu_issue_text(const VcpuIssue& issue) {
  if (const auto* run = std::get_if<VcpuRun>(&issue)) {
    return "vcpu_run(errno=" + std::to_string(run->errno_) + ")";
  }
  return "interrupted_spin(streak=" + std::to_string(std::get<InterruptedSpin>(issue).interrupted_streak) + ")";
}

std::string vcpu_stuck_text(const VcpuStuck& stuck) {
  std::string text(to_string(stuck.trigger));
  if (stuck.stalled_ms) text += "(stalled_ms=" + std::to_string(*stuck.stalled_ms) + ")";
  return text;
}

}  // namespace ze::vmm_runtime_types
