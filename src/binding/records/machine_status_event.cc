/*
 * Describes one status event to Python: which machine, its status and when it was observed. The
 * status goes through the same machine_status as MachineInfo, so both records use the same three
 * states.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using rpc::subscribe::VmStatusEvent;

// Because the mapping is coarser than the wire status, two events with different wire states, such
// as one starting and one up, can both read as running.
constexpr RecordField kMachineStatusEventFields[] = {
    from<&VmStatusEvent::vm_id>("machine_id", "The machine this is about."),
    from<&VmStatusEvent::status, &machine_status>("status", "What the machine's lifecycle is doing."),
    from<&VmStatusEvent::timestamp>("timestamp", "When the server observed it (Unix epoch milliseconds)."),
};

constexpr RecordClass kMachineStatusEventRecord{"A machine's status, at a moment.\n\nThe stream surfaces current state, not a transition log: consecutive\nduplicates are suppressed server-side, so a round trip through another\nstatus may collapse into a single observed event.", kMachineStatusEventFields,
                                    record_ops<VmStatusEvent>(), &kMachineStatusEventClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineStatusEvent>() {
  return record_type<&kMachineStatusEventRecord>();
}

const RecordClass& RecordTraits<rpc::subscribe::VmStatusEvent>::record_class() { return kMachineStatusEventRecord; }

}  // namespace ze::binding
