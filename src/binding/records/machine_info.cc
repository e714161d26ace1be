#include "binding/records/machine_info.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMachineInfoFields[] = {
    field<&MachineInfo::id>("id", "Stable id. Opaque: pass it back, never parse it."),
    field<&MachineInfo::name>("name", "The name the caller chose, unique within the account."),
    field<&MachineInfo::image>("image", "The image the machine booted from."),
    field<&MachineInfo::status>("status", "What the machine's lifecycle is doing."),
    field<&MachineInfo::ipv6>("ipv6", "The machine's IPv6 address, which is also its identity on the network."),
    field<&MachineInfo::ipv4>("ipv4", "Its IPv4 address, when one is allocated."),
    field<&MachineInfo::memory_mib>("memory_mib", "Guest memory in MiB."),
    field<&MachineInfo::cpu_cores>("cpu_cores", "Guest virtual CPUs."),
    field<&MachineInfo::region>("region", "The region slug, when the machine is placed in a region."),
    field<&MachineInfo::internet_ingress>("internet_ingress", "Whether the machine accepts inbound internet traffic."),
    field<&MachineInfo::internet_egress>("internet_egress", "Whether the machine may send outbound internet traffic."),
    field<&MachineInfo::failure_reason>("failure_reason", "Why the machine failed; absent on a healthy machine."),
    field<&MachineInfo::created_at>("created_at", "When the machine was created (Unix epoch milliseconds)."),
    field<&MachineInfo::started_at>("started_at", "When it last started, if it ever has."),
    field<&MachineInfo::stopped_at>("stopped_at", "When it last stopped, if it ever has."),
};

constexpr RecordClass kMachineInfoRecord{"MachineInfo", "A machine as the platform holds it.\n\nActing on the machine takes a `Machine` handle: `client.machines().connect(id)`.", kMachineInfoFields,
                                    record_ops<MachineInfo>(), &kMachineInfoClass};

}  // namespace

ClassDef kMachineInfoClass = record_class_def<&kMachineInfoRecord>();

const RecordClass& RecordTraits<MachineInfo>::record_class() { return kMachineInfoRecord; }

}  // namespace ze::binding
