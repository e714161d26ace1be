/*
 * Turns the reply to a reload into a Python record with one optional PID per daemon. The field
 * table feeds kReloadedDaemonsRecord, which backs both the class built for Python and the
 * RecordTraits lookup for the reply struct.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using Reloaded = rpc::ops::vm::reload::Success;
using Pid = std::optional<std::int64_t>;

// Pid makes each field an optional 64-bit integer, so a daemon that was not asked for stays empty
// and shows as `None`; a plain integer could not tell that case from 0.
constexpr RecordField kReloadedDaemonsFields[] = {
    from<&Reloaded::ze_vm_guest_pid, Pid>("ze_vm_guest_pid", "New PID of the guest-side machine supervisor."),
    from<&Reloaded::ze_console_pid, Pid>("ze_console_pid",
                                         "New PID of the console bridge behind `shell` and the log streams."),
    from<&Reloaded::ze_agent_pid, Pid>("ze_agent_pid",
                                       "New PID of the in-guest agent behind exec, files, and forwards."),
};

constexpr RecordClass kReloadedDaemonsRecord{"Which in-guest daemons a reload restarted, and their new PIDs.\n\nA daemon the call did not ask for reports `None`, not zero.", kReloadedDaemonsFields,
                                    record_ops<rpc::ops::vm::reload::Success>(), &kReloadedDaemonsClass};

}  // namespace

template <>
PyObject* build_class<ClassId::ReloadedDaemons>() {
  return record_type<&kReloadedDaemonsRecord>();
}

const RecordClass& RecordTraits<rpc::ops::vm::reload::Success>::record_class() { return kReloadedDaemonsRecord; }

}  // namespace ze::binding
