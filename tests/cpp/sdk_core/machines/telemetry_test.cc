/*
 * Checks how a machine's runtime observation is flattened into a view of optional fields and issue
 * strings, and how a cache from machine names to ids drops entries. The view tests build an
 * observation by hand, pass it to runtime_status_view and compare the result, so they need no
 * client or server. The cache test runs one sequence of inserts and forgets on a single cache, and
 * its expectations depend on the calls before them.
 */
#include "sdk_core/machines/telemetry.h"

#include <gtest/gtest.h>

#include "sdk_core/client/vm_name_cache.h"

namespace ze::core::machines {
namespace {

namespace vrt = vmm_runtime_types;

TEST(RuntimeStatusView, AbsentAndPresentWithoutHealth) {
  // An absent observation carries a reason, whose text is the enumerator's name. The state stays
  // empty instead of taking a default, so a caller can tell a missing status from a reported one.
  auto absent = runtime_status_view(rpc::runtime_observation::Absent{rpc::RuntimeStatusAbsenceReason::not_tracked_by_vmm});
  EXPECT_FALSE(absent.present);
  EXPECT_EQ(absent.absence_reason, "not_tracked_by_vmm");
  EXPECT_FALSE(absent.state);
  EXPECT_TRUE(absent.issues.empty());

  vrt::VmRuntimeStatus running;
  running.state = vrt::VmRuntimeState::running_and_capturing;
  running.memory_mib = 512;
  auto present = runtime_status_view(rpc::runtime_observation::Present{running});
  EXPECT_TRUE(present.present);
  EXPECT_FALSE(present.absence_reason);
  EXPECT_EQ(present.state, "running_and_capturing");
  EXPECT_EQ(present.memory_mib, 512u);
  EXPECT_FALSE(present.health);
  EXPECT_TRUE(present.issues.empty());
}

TEST(RuntimeStatusView, IssuesFollowTheFixedWalk) {
  vrt::VmWorkerHealth health;
  health.overall = vrt::VmWorkerHealthState::degraded;
  // Filled out of order on purpose: the walk, not the fill, sets the order.
  health.capture.request = vrt::CaptureIssue::request_failed;
  health.network.net_activation = vrt::NetworkIssue::vsock_activation_failed;  // text follows the value
  health.control.guest_rpc_transport = vrt::ControlIssue::guest_rpc_transport_unavailable;
  health.virtio_mem.reclaim = vrt::VirtioMemIssue::reclaim_failed;
  health.storage.root_device_activation = vrt::StorageIssue::root_device_activation_failed;
  vrt::VcpuHealth v3;
  v3.vcpu_id = 3;
  // Here the stuck record is set before the issue and on v0 after it, yet both vCPUs list the
  // issue line first and the ".stuck" line second.
  v3.stuck = vrt::VcpuStuck{vrt::VcpuStuckTrigger::stalled_in_kvm_vcpu_block, 250};
  v3.issue = vrt::VcpuIssue(vrt::InterruptedSpin{5});
  vrt::VcpuHealth v0;
  v0.vcpu_id = 0;
  v0.issue = vrt::VcpuIssue(vrt::VcpuRun{-4});
  // Without a stall time the text has no bracketed part, while the 250 of v3 gives
  // "(stalled_ms=250)".
  v0.stuck = vrt::VcpuStuck{vrt::VcpuStuckTrigger::busy_spin_no_exits, std::nullopt};
  health.vcpus = {v3, v0};  // list order, not id order
  vrt::VmRuntimeStatus status;
  status.health = health;
  auto view = runtime_status_view(rpc::runtime_observation::Present{status});
  EXPECT_EQ(view.health, "DEGRADED");
  EXPECT_EQ(view.issues, (std::vector<std::string>{
                             "control.guest_rpc_transport: guest_rpc_transport_unavailable",
                             "network.net_activation: vsock_activation_failed",
                             "storage.root_device_activation: root_device_activation_failed",
                             "virtio_mem.reclaim: reclaim_failed",
                             "capture.request: request_failed",
                             "vcpu.3: interrupted_spin(streak=5)",
                             "vcpu.3.stuck: stalled_in_kvm_vcpu_block(stalled_ms=250)",
                             "vcpu.0: vcpu_run(errno=-4)",
                             "vcpu.0.stuck: busy_spin_no_exits",
                         }));
}

TEST(VmNameCache, ForgetsOnlyWhatStillPointsAtTheMachine) {
  VmNameCache cache;
  const auto a = *uuid::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-00000000000a");
  const auto b = *uuid::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-00000000000b");
  EXPECT_FALSE(cache.find("web"));
  cache.insert("web", a);
  cache.insert("web", b);  // a later insert wins
  EXPECT_EQ(cache.find("web"), b);
  cache.forget("web", a);  // a stale drop must not remove the newer id
  EXPECT_EQ(cache.find("web"), b);
  cache.insert("www", b);
  cache.insert("db", a);
  // Removes both names that point at b, "web" and "www". The entry "db" stays because it points at
  // a.
  cache.forget_machine(b);
  EXPECT_FALSE(cache.find("web"));
  EXPECT_FALSE(cache.find("www"));
  EXPECT_EQ(cache.find("db"), a);
  EXPECT_FALSE(cache.find("WEB"));  // byte for byte
}

}  // namespace
}  // namespace ze::core::machines
