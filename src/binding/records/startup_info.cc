#include "binding/records/startup_info.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kStartupInfoFields[] = {
    field<&StartupInfo::mode>("mode", "How the machine started: \"full_boot\", \"golden_restore\" or \"fork_restore\"."),
    field<&StartupInfo::total_ms>("total_ms", "The whole start, in milliseconds."),
    field<&StartupInfo::rootfs_prepare_ms>("rootfs_prepare_ms", "Root filesystem preparation."),
    field<&StartupInfo::boot_ms>("boot_ms", "Kernel boot."),
    field<&StartupInfo::golden_template_ms>("golden_template_ms", "Golden template restore."),
    field<&StartupInfo::create_tap_ms>("create_tap_ms", "Network device creation."),
    field<&StartupInfo::spawn_vmm_ms>("spawn_vmm_ms", "VMM start."),
    field<&StartupInfo::vsock_wait_ms>("vsock_wait_ms", "Wait for the guest's vsock."),
    field<&StartupInfo::guest_ready_ms>("guest_ready_ms", "Wait for the guest to report ready."),
};

constexpr RecordClass kStartupInfoRecord{"StartupInfo", "How long a machine's last start took, stage by stage.\n\nA stage the start did not run reports `None` rather than zero.", kStartupInfoFields,
                                    record_ops<StartupInfo>(), &kStartupInfoClass};

}  // namespace

ClassDef kStartupInfoClass = record_class_def<&kStartupInfoRecord>();

const RecordClass& RecordTraits<StartupInfo>::record_class() { return kStartupInfoRecord; }

}  // namespace ze::binding
