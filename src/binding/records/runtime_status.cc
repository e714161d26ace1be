#include "binding/records/runtime_status.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kRuntimeStatusFields[] = {
    field<&RuntimeStatus::present>("present", "Whether the platform is tracking the machine's runtime at all."),
    field<&RuntimeStatus::absence_reason>("absence_reason", "Why there is no runtime to report, when `present` is false."),
    field<&RuntimeStatus::state>("state", "The VMM's state machine position."),
    field<&RuntimeStatus::memory_mib>("memory_mib", "Guest RAM, in MiB, that the VMM currently has plugged in."),
    field<&RuntimeStatus::guest_rpc_transport_ready>("guest_rpc_transport_ready", "Whether the guest RPC transport has come up."),
    field<&RuntimeStatus::virtio_mem_transport_ready>("virtio_mem_transport_ready", "Whether the virtio-mem transport has come up."),
    field<&RuntimeStatus::health>("health", "The worker's overall verdict: \"HEALTHY\", \"DEGRADED\" or \"FAILED\"."),
    field<&RuntimeStatus::issues>("issues", "Every subsystem fault currently present, as \"slot: diagnostic\"."),
};

constexpr RecordClass kRuntimeStatusRecord{"RuntimeStatus", "What the machine's host sees of its runtime right now.", kRuntimeStatusFields,
                                    record_ops<RuntimeStatus>(), &kRuntimeStatusClass};

}  // namespace

ClassDef kRuntimeStatusClass = record_class_def<&kRuntimeStatusRecord>();

const RecordClass& RecordTraits<RuntimeStatus>::record_class() { return kRuntimeStatusRecord; }

}  // namespace ze::binding
