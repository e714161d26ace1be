/*
 * Describes rpc::Vm to Python as a read-only view of a machine's identity, size, network and
 * lifecycle. Most fields are read straight from the struct; the status is reduced to three states
 * by machine_status and the region to its slug by region_slug. machine_status lies outside the
 * unnamed namespace because the status event record uses it too, so a change to it alters both
 * records.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>
#include <string>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {

MachineStatus machine_status(rpc::VmStatus status) {
  // Only the two end states have cases. A machine that is starting or stopping reads as running,
  // and so does any status added to the wire enum later, so a new end state needs a case here.
  switch (status) {
    case rpc::VmStatus::stopped: return MachineStatus::stopped;
    case rpc::VmStatus::failed: return MachineStatus::failed;
    default: return MachineStatus::running;
  }
}

namespace {

std::optional<std::string> region_slug(const std::optional<rpc::Region>& region) {
  // A machine without a region yields None rather than an empty string. With one, only the slug is
  // shown and the rest of the region is dropped.
  if (!region) return std::nullopt;
  return region->slug.as_str();
}

// memory_mib and cpu_cores name std::int64_t as the shape to show them in, while the other
// unconverted fields take the default shape for their member's type.
constexpr RecordField kMachineInfoFields[] = {
    from<&rpc::Vm::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    from<&rpc::Vm::name>("name", "The name the caller chose, unique within the account."),
    from<&rpc::Vm::image>("image", "The image the machine booted from."),
    from<&rpc::Vm::status, &machine_status>("status", "What the machine's lifecycle is doing."),
    from<&rpc::Vm::ipv6>("ipv6", "The machine's IPv6 address, which is also its identity on the network."),
    from<&rpc::Vm::ipv4>("ipv4", "Its IPv4 address, when one is allocated."),
    from<&rpc::Vm::memory_mib, std::int64_t>("memory_mib", "Guest memory in MiB."),
    from<&rpc::Vm::cpu_cores, std::int64_t>("cpu_cores", "Guest virtual CPUs."),
    from<&rpc::Vm::region, &region_slug>("region", "The region slug, when the machine is placed in a region."),
    from<&rpc::Vm::internet_ingress>("internet_ingress", "Whether the machine accepts inbound internet traffic."),
    from<&rpc::Vm::internet_egress>("internet_egress", "Whether the machine may send outbound internet traffic."),
    from<&rpc::Vm::failure_reason>("failure_reason", "Why the machine failed; absent on a healthy machine."),
    from<&rpc::Vm::created_at>("created_at", "When the machine was created (Unix epoch milliseconds)."),
    from<&rpc::Vm::started_at>("started_at", "When it last started, if it ever has."),
    from<&rpc::Vm::stopped_at>("stopped_at", "When it last stopped, if it ever has."),
};

constexpr RecordClass kMachineInfoRecord{"A machine as the platform holds it.\n\nActing on the machine takes a `Machine` handle: "
    "`client.machines().connect(id)`.",
    kMachineInfoFields, record_ops<rpc::Vm>(), &kMachineInfoClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineInfo>() {
  return record_type<&kMachineInfoRecord>();
}

const RecordClass& RecordTraits<rpc::Vm>::record_class() { return kMachineInfoRecord; }

}  // namespace ze::binding
