/*
 * Pins the wire layout, the display texts and the decode errors of the runtime status types. The
 * layout test compares the registered schema with a written table, and the byte example fixes one
 * complete encoding. The remaining decode tests build or edit messages with the wire helpers and
 * compare the result with a value or with an exact error text. degraded() supplies the well-filled
 * status that the round-trip, bad-input and extra-slot tests share.
 */
#include "vmm_runtime_types/runtime_status.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "support/schema_rows.h"
#include "support/wire.h"

namespace ze::vmm_runtime_types {
namespace {

using namespace ze::test;
using codec::fixtures::hex;
using codec::fixtures::to_hex;

// A row with a first column opens a type, and the rows with an empty first column belong to it. A
// field row gives name, slot index, type and whether it is required; a variant row gives name and
// index, and a variant's own fields carry its name as a prefix, as in VcpuRun.errno. Changing an
// index here means changing the wire format.
constexpr std::string_view kLayout = R"(
vmm_runtime_types::VmRuntimeStatus | struct VmRuntimeStatus fields
  | state 0 vmm_runtime_types::VmRuntimeState required
  | memory_mib 1 u64 optional
  | guest_rpc_transport_ready 2 bool optional
  | virtio_mem_transport_ready 3 bool optional
  | health 4 vmm_runtime_types::VmWorkerHealth optional
vmm_runtime_types::VmWorkerHealth | struct VmWorkerHealth fields
  | overall 0 vmm_runtime_types::VmWorkerHealthState required
  | control 1 vmm_runtime_types::ControlHealth required
  | network 2 vmm_runtime_types::NetworkHealth required
  | virtio_mem 3 vmm_runtime_types::VirtioMemHealth required
  | capture 4 vmm_runtime_types::CaptureHealth required
  | vcpus 5 list<vmm_runtime_types::VcpuHealth> required
  | storage 6 vmm_runtime_types::StorageHealth required
vmm_runtime_types::ControlHealth | struct ControlHealth fields
  | guest_rpc_transport 0 vmm_runtime_types::ControlIssue optional
vmm_runtime_types::NetworkHealth | struct NetworkHealth fields
  | vsock_transport_reset_replay 0 vmm_runtime_types::NetworkIssue optional
  | vsock_activation 1 vmm_runtime_types::NetworkIssue optional
  | net_activation 2 vmm_runtime_types::NetworkIssue optional
vmm_runtime_types::StorageHealth | struct StorageHealth fields
  | root_device_activation 0 vmm_runtime_types::StorageIssue optional
vmm_runtime_types::VirtioMemHealth | struct VirtioMemHealth fields
  | transport 0 vmm_runtime_types::VirtioMemIssue optional
  | reclaim 1 vmm_runtime_types::VirtioMemIssue optional
vmm_runtime_types::CaptureHealth | struct CaptureHealth fields
  | request 0 vmm_runtime_types::CaptureIssue optional
vmm_runtime_types::VcpuHealth | struct VcpuHealth fields
  | vcpu_id 0 u32 required
  | issue 1 vmm_runtime_types::VcpuIssue optional
  | stuck 2 vmm_runtime_types::VcpuStuck optional
vmm_runtime_types::VcpuIssue | enum VcpuIssue strict
  | variant VcpuRun 0
  | VcpuRun.errno 0 i32 required
  | variant InterruptedSpin 1
  | InterruptedSpin.interrupted_streak 0 u64 required
vmm_runtime_types::VcpuStuck | struct VcpuStuck fields
  | trigger 0 vmm_runtime_types::VcpuStuckTrigger required
  | stalled_ms 1 u32 optional
vmm_runtime_types::VmRuntimeState | enum VmRuntimeState strict
  | variant Unknown 0
  | variant Running 1
  | variant PauseRequested 2
  | variant Paused 3
  | variant CaptureRequested 4
  | variant Captured 5
  | variant ShutdownRequested 6
  | variant Shutdown 7
  | variant Failed 8
  | variant RunningAndCapturing 9
vmm_runtime_types::VmWorkerHealthState | enum VmWorkerHealthState strict
  | variant Healthy 0
  | variant Degraded 1
  | variant Failed 2
vmm_runtime_types::ControlIssue | enum ControlIssue strict
  | variant GuestRpcTransportUnavailable 0
vmm_runtime_types::NetworkIssue | enum NetworkIssue strict
  | variant VsockTransportResetReplayFailed 0
  | variant VsockActivationFailed 1
  | variant NetActivationFailed 2
vmm_runtime_types::StorageIssue | enum StorageIssue strict
  | variant RootDeviceActivationFailed 0
vmm_runtime_types::VirtioMemIssue | enum VirtioMemIssue strict
  | variant TransportUnavailable 0
  | variant ReclaimFailed 1
vmm_runtime_types::CaptureIssue | enum CaptureIssue strict
  | variant RequestFailed 0
vmm_runtime_types::VcpuStuckTrigger | enum VcpuStuckTrigger strict
  | variant BusySpinNoExits 0
  | variant StalledInKvmVcpuBlock 1
)";

TEST(RuntimeStatus, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  // Asking for the root is enough to name the whole table: the other types in it are those its
  // fields reach, directly or through VmWorkerHealth and VcpuHealth.
  registry.type_ref<VmRuntimeStatus>();
  for (const auto& difference : layout_differences(registry, parse_layout_table(kLayout), {})) {
    // A non-fatal failure, so one run lists all the differences.
    ADD_FAILURE() << difference;
  }
}

TEST(RuntimeStatus, WorkedExampleByteForByte) {
  // One slot, at offset 0 with length 8, then the payload: variant 1 (Running) with a slot count
  // of 0. That makes 4 + 8 + 8 = 20 bytes.
  const Buffer running = hex("01 00 00 00 | 00 00 00 00 08 00 00 00 | 01 00 00 00 00 00 00 00");
  ASSERT_EQ(running.size(), 20u);
  auto status = decode_body<VmRuntimeStatus>(running);
  // Fatal, because the lines below dereference the status. The streamed error text is evaluated
  // only when the assertion fails, so error() is not called on a success.
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(status->state, VmRuntimeState::running);
  EXPECT_FALSE(status->health);
  EXPECT_FALSE(status->memory_mib);
  // The four empty optionals must not lengthen the table: the expected bytes still have a slot
  // count of 1. Comparing hex text makes a mismatch readable.
  EXPECT_EQ(to_hex(encode_body(VmRuntimeStatus{VmRuntimeState::running, {}, {}, {}, {}})), to_hex(running));
}

TEST(RuntimeStatus, ReportTexts) {
  // The position in this array is the variant index on the wire, so the order must follow the
  // VmRuntimeState rows of kLayout.
  const char* const states[] = {"unknown",  "running",          "pause_requested", "paused",
                                "capture_requested", "captured", "shutdown_requested", "shutdown",
                                "failed",   "running_and_capturing"};
  for (std::uint32_t i = 0; i < 10; ++i) {
    // enum_message(i) without fields is eight bytes, the variant index and a slot count of 0.
    // Going through the decoder ties each text to its wire index and not just to the C++
    // enumerator.
    auto state = decode_body<VmRuntimeState>(enum_message(i));
    ASSERT_TRUE(state) << i;
    EXPECT_EQ(to_string(*state), states[i]);
  }
  // These three texts are upper case, unlike the other enums' texts in this test.
  EXPECT_EQ(to_string(VmWorkerHealthState::healthy), "HEALTHY");
  EXPECT_EQ(to_string(VmWorkerHealthState::degraded), "DEGRADED");
  EXPECT_EQ(to_string(VmWorkerHealthState::failed), "FAILED");
  EXPECT_EQ(to_string(ControlIssue::guest_rpc_transport_unavailable), "guest_rpc_transport_unavailable");
  EXPECT_EQ(to_string(NetworkIssue::vsock_transport_reset_replay_failed), "vsock_transport_reset_replay_failed");
  EXPECT_EQ(to_string(NetworkIssue::vsock_activation_failed), "vsock_activation_failed");
  EXPECT_EQ(to_string(NetworkIssue::net_activation_failed), "net_activation_failed");
  EXPECT_EQ(to_string(StorageIssue::root_device_activation_failed), "root_device_activation_failed");
  EXPECT_EQ(to_string(VirtioMemIssue::transport_unavailable), "transport_unavailable");
  EXPECT_EQ(to_string(VirtioMemIssue::reclaim_failed), "reclaim_failed");
  EXPECT_EQ(to_string(CaptureIssue::request_failed), "request_failed");
  EXPECT_EQ(to_string(VcpuStuckTrigger::busy_spin_no_exits), "busy_spin_no_exits");
  EXPECT_EQ(to_string(VcpuStuckTrigger::stalled_in_kvm_vcpu_block), "stalled_in_kvm_vcpu_block");

  // The errno is printed with the sign it has, so -4 and 11 both appear unchanged.
  EXPECT_EQ(vcpu_issue_text(VcpuRun{-4}), "vcpu_run(errno=-4)");
  EXPECT_EQ(vcpu_issue_text(VcpuRun{11}), "vcpu_run(errno=11)");
  EXPECT_EQ(vcpu_issue_text(InterruptedSpin{0}), "interrupted_spin(streak=0)");
  // The largest u64 value, which would show a streak narrowed or printed as signed.
  EXPECT_EQ(vcpu_issue_text(InterruptedSpin{18446744073709551615ull}),
            "interrupted_spin(streak=18446744073709551615)");
  // Without a stalled_ms the parentheses go too; with one, even 1, the number is added.
  EXPECT_EQ(vcpu_stuck_text(VcpuStuck{VcpuStuckTrigger::busy_spin_no_exits, std::nullopt}), "busy_spin_no_exits");
  EXPECT_EQ(vcpu_stuck_text(VcpuStuck{VcpuStuckTrigger::busy_spin_no_exits, 1}), "busy_spin_no_exits(stalled_ms=1)");
  EXPECT_EQ(vcpu_stuck_text(VcpuStuck{VcpuStuckTrigger::stalled_in_kvm_vcpu_block, 250}),
            "stalled_in_kvm_vcpu_block(stalled_ms=250)");
}

// Mixes present and absent optionals at several depths. The second vCPU has id 3 at position 1, so
// an id confused with a list position would show, and the false passed for
// virtio_mem_transport_ready must come back as false and not as absent.
VmRuntimeStatus degraded() {
  VmWorkerHealth health;
  health.overall = VmWorkerHealthState::degraded;
  health.control.guest_rpc_transport = ControlIssue::guest_rpc_transport_unavailable;
  health.network.vsock_activation = NetworkIssue::net_activation_failed;  // any value in any slot
  health.virtio_mem.reclaim = VirtioMemIssue::reclaim_failed;
  health.vcpus = {VcpuHealth{0, std::nullopt, std::nullopt},
                  VcpuHealth{3, VcpuIssue{VcpuRun{-4}}, VcpuStuck{VcpuStuckTrigger::stalled_in_kvm_vcpu_block, 250}}};
  health.storage.root_device_activation = StorageIssue::root_device_activation_failed;
  return VmRuntimeStatus{VmRuntimeState::running_and_capturing, 4096, true, false, health};
}

TEST(RuntimeStatus, HealthTreesRoundTrip) {
  // degraded() builds a new value on each call, so this compares the decoded tree with an
  // independent one.
  EXPECT_EQ(round_trip(degraded()), degraded());
  // A healthy machine: every slot absent, no vCPU entries.
  VmRuntimeStatus healthy{VmRuntimeState::running, 512, true, true, VmWorkerHealth{}};
  EXPECT_EQ(round_trip(healthy), healthy);
}

TEST(RuntimeStatus, HostileInputs) {
  // degraded() always sets health, so the dereference is valid, and the encoded copy outlives the
  // temporary status.
  const Buffer health = encode_body(*degraded().health);
  // Holds just slot 0, with state Running. Putting a value in slot 1, 2 or 4 therefore goes
  // through with_slot() into with_extra_slot(), which grows the table and leaves the required
  // state intact.
  const Buffer state_only = struct_message({{0, enum_message(1)}});
  // A decode that wrongly succeeds gives "ok" as its actual text, so it fails the comparison like
  // a wrong message does.
  struct Case {
    std::string actual;
    std::string error;
  };
  // The unknown variants use the first index past the last known one, such as 10 for the ten
  // machine states. Errors inside a message start with the path to the field. In the deepest case,
  // slot 5 of health is replaced by a list of one vCPU whose issue is variant 0 with an 8-byte
  // errno, so the path runs through health, vcpus[0], issue::VcpuRun and errno before the size
  // error.
  const Case cases[] = {
      {decode_error<VmRuntimeState>(enum_message(10)), "unknown variant index 10 for VmRuntimeState"},
      {decode_error<VcpuIssue>(enum_message(2)), "unknown variant index 2 for VcpuIssue"},
      {decode_error<VmWorkerHealthState>(enum_message(3)), "unknown variant index 3 for VmWorkerHealthState"},
      {decode_error<VcpuStuckTrigger>(enum_message(2)), "unknown variant index 2 for VcpuStuckTrigger"},
      {decode_error<NetworkIssue>(enum_message(3)), "unknown variant index 3 for NetworkIssue"},
      {decode_error<VmRuntimeStatus>(with_slot(state_only, 2, byte(2))),
       "guest_rpc_transport_ready: invalid bool discriminant: 2"},
      {decode_error<VmRuntimeStatus>(with_slot(state_only, 2, Buffer{1, 1})),
       "guest_rpc_transport_ready: bool: expected 1 bytes, got 2"},
      {decode_error<VmRuntimeStatus>(with_slot(state_only, 1, u32le(1))), "memory_mib: u64: expected 8 bytes, got 4"},
      {decode_error<VmWorkerHealth>(without_slot(health, 6)), "storage: missing field storage (6) for VmWorkerHealth"},
      {decode_error<VmRuntimeStatus>(with_slot(state_only, 4, with_slot(health, 5, message_list({
           struct_message({{0, u32le(1)}, {1, enum_message(0, {{0, u64le(1)}})}})})))),
       "health.vcpus[0].issue::VcpuRun.errno: i32: expected 4 bytes, got 8"},
      {decode_error<VcpuHealth>(struct_message({{0, u32le(1)}, {2, struct_message({{1, u32le(5)}})}})),
       "stuck.trigger: missing field trigger (0) for VcpuStuck"},
      {decode_error<VcpuStuck>(struct_message({{0, enum_message(0)}, {1, u64le(5)}})),
       "stalled_ms: u32: expected 4 bytes, got 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.error);
}

TEST(RuntimeStatus, NewerPeersMayAddSlots) {
  // The extra slot goes to the default index 40, past the slots in kLayout. The three values cover
  // a struct with a nested tree, that tree alone, and an enum, where the slot table sits behind
  // the variant word.
  EXPECT_TRUE(ignores_extra_slot(degraded()));
  EXPECT_TRUE(ignores_extra_slot(*degraded().health));
  EXPECT_TRUE(ignores_extra_slot(VcpuIssue{InterruptedSpin{9}}));
}

}  // namespace
}  // namespace ze::vmm_runtime_types
