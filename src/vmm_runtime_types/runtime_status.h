// A machine's runtime status as its host sees it: the monitor's state, the
// guest memory plugged in, whether the guest's transports are up, and a
// health tree with one fault slot per monitored subsystem and one entry per
// vCPU. Carried as the `runtime` of the reply of "vm.runtime_status".
//
// Every enum is strict. We only read these; the report texts below are what
// the runtime-status record shows. Plain values, owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/schema.h"

namespace ze::vmm_runtime_types {

// The monitor's state-machine position.
enum class VmRuntimeState : std::uint32_t {
  // The zero value is also the one a default VmRuntimeStatus starts with, so a status that was
  // never filled in reads as unknown and not as running.
  unknown = 0,
  running = 1,
  pause_requested = 2,
  paused = 3,
  capture_requested = 4,
  captured = 5,
  shutdown_requested = 6,
  shutdown = 7,
  failed = 8,
  running_and_capturing = 9,
};
// The empty tag picks the overload by type alone. An unqualified call finds it by
// argument-dependent lookup, which also searches the namespace of the tag's template argument, so
// this function has to stay in the namespace of its enum. The schemas below work the same way.
constexpr auto schema_of(codec::Tag<VmRuntimeState>) {
  using S = VmRuntimeState;
  // The names given here are the schema's own and differ from the report texts: pause_requested is
  // "PauseRequested" in the schema but lower case with underscores in a report. A new state needs
  // an enumerator, an entry in this list and a text in to_string().
  return codec::unit_enum<S>("vmm_runtime_types::VmRuntimeState", codec::kStrict, codec::unit<S::unknown>("Unknown"),
                             codec::unit<S::running>("Running"), codec::unit<S::pause_requested>("PauseRequested"),
                             codec::unit<S::paused>("Paused"), codec::unit<S::capture_requested>("CaptureRequested"),
                             codec::unit<S::captured>("Captured"),
                             codec::unit<S::shutdown_requested>("ShutdownRequested"),
                             codec::unit<S::shutdown>("Shutdown"), codec::unit<S::failed>("Failed"),
                             codec::unit<S::running_and_capturing>("RunningAndCapturing"));
}

// The grade used for VmWorkerHealth::overall. Zero is healthy here, unlike in the issue enums
// below, where zero already names a fault.
enum class VmWorkerHealthState : std::uint32_t { healthy = 0, degraded = 1, failed = 2 };
constexpr auto schema_of(codec::Tag<VmWorkerHealthState>) {
  using S = VmWorkerHealthState;
  return codec::unit_enum<S>("vmm_runtime_types::VmWorkerHealthState", codec::kStrict,
                             codec::unit<S::healthy>("Healthy"), codec::unit<S::degraded>("Degraded"),
                             codec::unit<S::failed>("Failed"));
}

// There is no "none" value: the slots hold this enum in an optional, and an empty optional stands
// for no fault. A value-initialized ControlIssue{} therefore names a real fault.
enum class ControlIssue : std::uint32_t { guest_rpc_transport_unavailable = 0 };
constexpr auto schema_of(codec::Tag<ControlIssue>) {
  return codec::unit_enum<ControlIssue>(
      "vmm_runtime_types::ControlIssue", codec::kStrict,
      codec::unit<ControlIssue::guest_rpc_transport_unavailable>("GuestRpcTransportUnavailable"));
}

// Any value may stand in any of the three network slots.
enum class NetworkIssue : std::uint32_t {
  // Because the three slots share this type, the value does not follow from the slot's name:
  // vsock_activation can hold net_activation_failed. Code that reports a fault has to read both
  // the slot and the value.
  vsock_transport_reset_replay_failed = 0,
  vsock_activation_failed = 1,
  net_activation_failed = 2,
};
constexpr auto schema_of(codec::Tag<NetworkIssue>) {
  using I = NetworkIssue;
  return codec::unit_enum<I>("vmm_runtime_types::NetworkIssue", codec::kStrict,
                             codec::unit<I::vsock_transport_reset_replay_failed>("VsockTransportResetReplayFailed"),
                             codec::unit<I::vsock_activation_failed>("VsockActivationFailed"),
                             codec::unit<I::net_activation_failed>("NetActivationFailed"));
}

// Even with a single value the enum is worth keeping apart from a bool: a second kind of root
// device fault can be added without changing the type of the slot.
enum class StorageIssue : std::uint32_t { root_device_activation_failed = 0 };
constexpr auto schema_of(codec::Tag<StorageIssue>) {
  return codec::unit_enum<StorageIssue>(
      "vmm_runtime_types::StorageIssue", codec::kStrict,
      codec::unit<StorageIssue::root_device_activation_failed>("RootDeviceActivationFailed"));
}

// One enum serves both VirtioMemHealth slots, so here too the type does not stop reclaim_failed
// from standing in the transport slot.
enum class VirtioMemIssue : std::uint32_t { transport_unavailable = 0, reclaim_failed = 1 };
constexpr auto schema_of(codec::Tag<VirtioMemIssue>) {
  return codec::unit_enum<VirtioMemIssue>("vmm_runtime_types::VirtioMemIssue", codec::kStrict,
                                          codec::unit<VirtioMemIssue::transport_unavailable>("TransportUnavailable"),
                                          codec::unit<VirtioMemIssue::reclaim_failed>("ReclaimFailed"));
}

enum class CaptureIssue : std::uint32_t { request_failed = 0 };
constexpr auto schema_of(codec::Tag<CaptureIssue>) {
  return codec::unit_enum<CaptureIssue>("vmm_runtime_types::CaptureIssue", codec::kStrict,
                                        codec::unit<CaptureIssue::request_failed>("RequestFailed"));
}

// Zero is busy_spin_no_exits, a real trigger and the default of VcpuStuck::trigger. Whether a vCPU
// is stuck at all is told by the optional around VcpuStuck, not by this value.
enum class VcpuStuckTrigger : std::uint32_t { busy_spin_no_exits = 0, stalled_in_kvm_vcpu_block = 1 };
constexpr auto schema_of(codec::Tag<VcpuStuckTrigger>) {
  using T = VcpuStuckTrigger;
  return codec::unit_enum<T>("vmm_runtime_types::VcpuStuckTrigger", codec::kStrict,
                             codec::unit<T::busy_spin_no_exits>("BusySpinNoExits"),
                             codec::unit<T::stalled_in_kvm_vcpu_block>("StalledInKvmVcpuBlock"));
}

// The report text of each fieldless value: lower case with underscores,
// except the health states, which read "HEALTHY", "DEGRADED" and "FAILED".
std::string_view to_string(VmRuntimeState value);
// The one overload with upper-case texts. Code that compares or groups report texts must not
// assume one letter case across the overloads.
std::string_view to_string(VmWorkerHealthState value);
std::string_view to_string(ControlIssue value);
std::string_view to_string(NetworkIssue value);
std::string_view to_string(StorageIssue value);
std::string_view to_string(VirtioMemIssue value);
std::string_view to_string(CaptureIssue value);
// vcpu_stuck_text() puts this text in front of the stall time, so a change here also changes that
// longer text.
std::string_view to_string(VcpuStuckTrigger value);

// The fault slots of each subsystem: present means the fault is there now.
struct ControlHealth {
  // The quoted name beside a slot is its name in a report: the subsystem, a dot, then the member.
  std::optional<ControlIssue> guest_rpc_transport;  // "control.guest_rpc_transport"
  // The defaulted comparison goes member by member. Two empty slots are equal, and an empty slot
  // differs from a filled one whatever the issue is.
  friend bool operator==(const ControlHealth&, const ControlHealth&) = default;
};
// Slot numbers are written out and not taken from the order of the members, so moving a member in
// the struct leaves its slot alone, while changing the number in field<N> moves the data.
constexpr auto schema_of(codec::Tag<ControlHealth>) {
  return codec::message<ControlHealth>("vmm_runtime_types::ControlHealth",
                                       codec::field<0>("guest_rpc_transport", &ControlHealth::guest_rpc_transport));
}

struct NetworkHealth {
  // The three slots are independent, so a failed reset replay and a failed activation can be
  // reported side by side.
  std::optional<NetworkIssue> vsock_transport_reset_replay;  // "network.vsock_transport_reset_replay"
  std::optional<NetworkIssue> vsock_activation;              // "network.vsock_activation"
  std::optional<NetworkIssue> net_activation;                // "network.net_activation"
  friend bool operator==(const NetworkHealth&, const NetworkHealth&) = default;
};
constexpr auto schema_of(codec::Tag<NetworkHealth>) {
  using H = NetworkHealth;
  return codec::message<H>("vmm_runtime_types::NetworkHealth",
                           codec::field<0>("vsock_transport_reset_replay", &H::vsock_transport_reset_replay),
                           codec::field<1>("vsock_activation", &H::vsock_activation),
                           codec::field<2>("net_activation", &H::net_activation));
}

struct StorageHealth {
  std::optional<StorageIssue> root_device_activation;  // "storage.root_device_activation"
  friend bool operator==(const StorageHealth&, const StorageHealth&) = default;
};
constexpr auto schema_of(codec::Tag<StorageHealth>) {
  return codec::message<StorageHealth>("vmm_runtime_types::StorageHealth",
                                       codec::field<0>("root_device_activation", &StorageHealth::root_device_activation));
}

struct VirtioMemHealth {
  std::optional<VirtioMemIssue> transport;  // "virtio_mem.transport"
  std::optional<VirtioMemIssue> reclaim;    // "virtio_mem.reclaim"
  friend bool operator==(const VirtioMemHealth&, const VirtioMemHealth&) = default;
};
constexpr auto schema_of(codec::Tag<VirtioMemHealth>) {
  return codec::message<VirtioMemHealth>("vmm_runtime_types::VirtioMemHealth",
                                         codec::field<0>("transport", &VirtioMemHealth::transport),
                                         codec::field<1>("reclaim", &VirtioMemHealth::reclaim));
}

struct CaptureHealth {
  std::optional<CaptureIssue> request;  // "capture.request"
  friend bool operator==(const CaptureHealth&, const CaptureHealth&) = default;
};
constexpr auto schema_of(codec::Tag<CaptureHealth>) {
  return codec::message<CaptureHealth>("vmm_runtime_types::CaptureHealth",
                                       codec::field<0>("request", &CaptureHealth::request));
}

// What went wrong on one vCPU. (`errno` is a macro of <cerrno>, hence the
// underscore; the wire name stays "errno".)
struct VcpuRun {
  // Signed, and the sign is kept: the report text shows a negative number as it stands, as in
  // "errno=-4".
  std::int32_t errno_ = 0;
  friend bool operator==(const VcpuRun&, const VcpuRun&) = default;
};
struct InterruptedSpin {
  // The report text shortens this name to "streak", while the schema keeps "interrupted_streak".
  std::uint64_t interrupted_streak = 0;
  friend bool operator==(const InterruptedSpin&, const InterruptedSpin&) = default;
};
// Holds exactly one of the two causes. A default VcpuIssue is the first alternative, VcpuRun with
// errno 0, and so is not a "no issue" value; that is the empty optional in VcpuHealth. Comparing
// two issues checks the alternative first and then its value, which is why both structs define
// operator==.
struct VcpuIssue : std::variant<VcpuRun, InterruptedSpin> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<VcpuIssue>) {
  // Indices 0 and 1 follow the order of the alternatives in the std::variant base. The fields of
  // both structs are described right here, since neither has a schema_of of its own. A new cause
  // needs an alternative in the base, an entry here and a text in vcpu_issue_text().
  return codec::enumeration<VcpuIssue>(
      "vmm_runtime_types::VcpuIssue", codec::kStrict,
      codec::variant<0, VcpuRun>("VcpuRun", codec::field<0>("errno", &VcpuRun::errno_)),
      codec::variant<1, InterruptedSpin>("InterruptedSpin",
                                         codec::field<0>("interrupted_streak", &InterruptedSpin::interrupted_streak)));
}

struct VcpuStuck {
  VcpuStuckTrigger trigger = VcpuStuckTrigger::busy_spin_no_exits;
  // Absent means the time is not known, which differs from a known 0. 32 bits of milliseconds
  // reach 4294967295, a little under 50 days.
  std::optional<std::uint32_t> stalled_ms;  // ms, when known
  friend bool operator==(const VcpuStuck&, const VcpuStuck&) = default;
};
constexpr auto schema_of(codec::Tag<VcpuStuck>) {
  return codec::message<VcpuStuck>("vmm_runtime_types::VcpuStuck",
                                   codec::field<0>("trigger", &VcpuStuck::trigger),
                                   codec::field<1>("stalled_ms", &VcpuStuck::stalled_ms));
}

// "vcpu_run(errno=-4)" or "interrupted_spin(streak=0)".
std::string vcpu_issue_text(const VcpuIssue& issue);
// The trigger's text, then "(stalled_ms=N)" when the stall time is known:
// "busy_spin_no_exits(stalled_ms=1)".
std::string vcpu_stuck_text(const VcpuStuck& stuck);

// One vCPU's slots, reported as "vcpu.<id>" and "vcpu.<id>.stuck".
struct VcpuHealth {
  // The id travels with the entry, so a reader should go by this field and not by the position in
  // the vector. With id 3 the slots below are reported as "vcpu.3" and "vcpu.3.stuck".
  std::uint32_t vcpu_id = 0;
  // Separate from `stuck`: one vCPU can have either, both or neither.
  std::optional<VcpuIssue> issue;
  std::optional<VcpuStuck> stuck;
  friend bool operator==(const VcpuHealth&, const VcpuHealth&) = default;
};
constexpr auto schema_of(codec::Tag<VcpuHealth>) {
  return codec::message<VcpuHealth>("vmm_runtime_types::VcpuHealth",
                                    codec::field<0>("vcpu_id", &VcpuHealth::vcpu_id),
                                    codec::field<1>("issue", &VcpuHealth::issue),
                                    codec::field<2>("stuck", &VcpuHealth::stuck));
}

struct VmWorkerHealth {
  // A value in its own right, which nothing in this type ties to the slots: the struct can hold
  // healthy next to a filled slot. A reader that wants the cause has to walk the slots as well.
  VmWorkerHealthState overall = VmWorkerHealthState::healthy;
  ControlHealth control;
  NetworkHealth network;
  VirtioMemHealth virtio_mem;
  CaptureHealth capture;
  // Order counts in the comparison below: the same entries listed as 0, 1 and as 1, 0 make two
  // unequal health values.
  std::vector<VcpuHealth> vcpus;  // one entry per vCPU
  StorageHealth storage;
  friend bool operator==(const VmWorkerHealth&, const VmWorkerHealth&) = default;
};
// Slots 0 to 6 are taken, so another subsystem would get 7. Shifting the existing numbers would
// put other data under a slot that the peer already reads.
constexpr auto schema_of(codec::Tag<VmWorkerHealth>) {
  using H = VmWorkerHealth;
  return codec::message<H>("vmm_runtime_types::VmWorkerHealth",
                           codec::field<0>("overall", &H::overall),
                           codec::field<1>("control", &H::control),
                           codec::field<2>("network", &H::network),
                           codec::field<3>("virtio_mem", &H::virtio_mem),
                           codec::field<4>("capture", &H::capture),
                           codec::field<5>("vcpus", &H::vcpus),
                           codec::field<6>("storage", &H::storage));
}

struct VmRuntimeStatus {
  VmRuntimeState state = VmRuntimeState::unknown;
  // MiB plugged in now; moves under virtio-mem, so it need not equal the
  // configured size.
  std::optional<std::uint64_t> memory_mib;
  // Three states: up, down, and not reported. Testing the optional itself in a condition only
  // tells whether a value is there, so a reported false would pass; look at the contained bool.
  std::optional<bool> guest_rpc_transport_ready;
  std::optional<bool> virtio_mem_transport_ready;
  std::optional<VmWorkerHealth> health;  // absent when the monitor reported none
  // Compares the whole tree, down to each vCPU entry. A change in plugged memory alone is enough
  // to make two statuses unequal.
  friend bool operator==(const VmRuntimeStatus&, const VmRuntimeStatus&) = default;
};
constexpr auto schema_of(codec::Tag<VmRuntimeStatus>) {
  using S = VmRuntimeStatus;
  return codec::message<S>("vmm_runtime_types::VmRuntimeStatus",
                           codec::field<0>("state", &S::state),
                           codec::field<1>("memory_mib", &S::memory_mib),
                           codec::field<2>("guest_rpc_transport_ready", &S::guest_rpc_transport_ready),
                           codec::field<3>("virtio_mem_transport_ready", &S::virtio_mem_transport_ready),
                           codec::field<4>("health", &S::health));
}

}  // namespace ze::vmm_runtime_types
