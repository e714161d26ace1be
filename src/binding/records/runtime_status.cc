/*
 * Describes a machine's live runtime to Python as one flat record. The table maps members of
 * RuntimeStatusView to attributes, kRuntimeStatusRecord adds the class doc and the operations for
 * the struct, and build_class and record_class both refer to that one object. No status is
 * computed here: the view arrives already flattened from the core, and this code names, types and
 * documents its fields.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::machines::RuntimeStatusView;

// `present` decides how to read the rest. A stopped machine gives `present` False, a set
// `absence_reason`, `health` `None` and an empty `issues`, so an empty `issues` speaks for a
// healthy machine only when `health` is not `None`. `memory_mib` is optional for the same reason:
// no runtime must not look like 0 MiB.
constexpr RecordField kRuntimeStatusFields[] = {
    from<&RuntimeStatusView::present>(
        "present",
        "Whether the platform is tracking the machine's runtime (its VMM) at\n"
        "all. When false, every field below is absent (`None`, and `issues`\n"
        "empty) and `RuntimeStatus.absence_reason` says why; a stopped machine\n"
        "has no runtime, and that is not a fault."),
    from<&RuntimeStatusView::absence_reason>(
        "absence_reason",
        "Why there is no runtime to report: \"not_tracked_by_node_agent\" or\n"
        "\"not_tracked_by_vmm\". `None` when `RuntimeStatus.present` is true."),
    from<&RuntimeStatusView::state>(
        "state",
        "The VMM's state machine position: \"unknown\", \"running\",\n"
        "\"pause_requested\", \"paused\", \"capture_requested\", \"captured\",\n"
        "\"shutdown_requested\", \"shutdown\", \"failed\" or\n"
        "\"running_and_capturing\"."),
    from<&RuntimeStatusView::memory_mib, std::optional<std::int64_t>>(
        "memory_mib",
        "Guest RAM, in MiB, that the VMM currently has plugged in. It moves\n"
        "under virtio-mem, so it need not equal the machine's configured size."),
    from<&RuntimeStatusView::guest_rpc_transport_ready>(
        "guest_rpc_transport_ready",
        "Whether the guest RPC transport has come up. Command execution and\n"
        "the guest file operations ride on it, so False explains why they fail\n"
        "on a machine that is otherwise running."),
    from<&RuntimeStatusView::virtio_mem_transport_ready>("virtio_mem_transport_ready",
                                                      "Whether the virtio-mem transport has come up."),
    from<&RuntimeStatusView::health>(
        "health",
        "The worker's overall verdict: \"HEALTHY\", \"DEGRADED\" or \"FAILED\".\n"
        "`None` when the VMM reported no health block."),
    from<&RuntimeStatusView::issues>(
        "issues",
        "Every subsystem fault currently present, one entry per fault, as\n"
        "\"slot: diagnostic\". Empty on a healthy machine, and whenever\n"
        "`health` is `None`."),
};

// record_ops must name the struct whose members the table points at. RecordField does not carry
// that struct in its type, so the array alone would not reveal a mismatch.
constexpr RecordClass kRuntimeStatusRecord{"What the platform can see of a machine's live runtime, from its host.\n\n"
    "This is the view of the machine's VMM (the virtual machine monitor\n"
    "process on its node), not the database's: `MachineInfo.status` says\n"
    "what the machine is supposed to be, this says what the process on the\n"
    "node is actually doing, and the two disagree exactly when something is\n"
    "wrong. The VMM's health tree (control, network, storage, virtio-mem,\n"
    "capture, and one entry per vCPU) is flattened: instead of a record per\n"
    "subsystem, `issues` lists every fault that is actually present.",
    kRuntimeStatusFields, record_ops<RuntimeStatusView>(), &kRuntimeStatusClass};

}  // namespace

template <>
PyObject* build_class<ClassId::RuntimeStatus>() {
  // The record's address is a template argument, which requires an object with static storage; a
  // local RecordClass would not compile here.
  return record_type<&kRuntimeStatusRecord>();
}

const RecordClass& RecordTraits<core::machines::RuntimeStatusView>::record_class() { return kRuntimeStatusRecord; }

}  // namespace ze::binding
