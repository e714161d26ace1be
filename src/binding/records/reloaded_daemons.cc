#include "binding/records/reloaded_daemons.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kReloadedDaemonsFields[] = {
    field<&ReloadedDaemons::ze_vm_guest_pid>("ze_vm_guest_pid", "The guest daemon's new process id."),
    field<&ReloadedDaemons::ze_console_pid>("ze_console_pid", "The console daemon's new process id."),
    field<&ReloadedDaemons::ze_agent_pid>("ze_agent_pid", "The agent's new process id."),
};

constexpr RecordClass kReloadedDaemonsRecord{"ReloadedDaemons", "Which in-guest daemons a reload restarted, and their new PIDs.\n\nA daemon the call did not ask for reports `None`, not zero.", kReloadedDaemonsFields,
                                    record_ops<ReloadedDaemons>(), &kReloadedDaemonsClass};

}  // namespace

ClassDef kReloadedDaemonsClass = record_class_def<&kReloadedDaemonsRecord>();

const RecordClass& RecordTraits<ReloadedDaemons>::record_class() { return kReloadedDaemonsRecord; }

}  // namespace ze::binding
