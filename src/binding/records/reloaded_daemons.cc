#include "binding/records/reloaded_daemons.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kReloadedDaemonsFields[] = {
    field<&ReloadedDaemons::ze_vm_guest_pid>("ze_vm_guest_pid", "New PID of the guest-side machine supervisor."),
    field<&ReloadedDaemons::ze_console_pid>("ze_console_pid",
                                            "New PID of the console bridge behind `shell` and the log streams."),
    field<&ReloadedDaemons::ze_agent_pid>("ze_agent_pid",
                                          "New PID of the in-guest agent behind exec, files, and forwards."),
};

constexpr RecordClass kReloadedDaemonsRecord{"ReloadedDaemons", "Which in-guest daemons a reload restarted, and their new PIDs.\n\nA daemon the call did not ask for reports `None`, not zero.", kReloadedDaemonsFields,
                                    record_ops<ReloadedDaemons>(), &kReloadedDaemonsClass};

}  // namespace

ClassDef kReloadedDaemonsClass = record_class_def<&kReloadedDaemonsRecord>();

const RecordClass& RecordTraits<ReloadedDaemons>::record_class() { return kReloadedDaemonsRecord; }

}  // namespace ze::binding
