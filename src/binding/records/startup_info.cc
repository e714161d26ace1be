#include "binding/records/startup_info.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kStartupInfoFields[] = {
    field<&StartupInfo::mode>("mode",
                              "How the machine came up: \"full_boot\", \"golden_restore\" or\n"
                              "\"fork_restore\". A full boot is the slow path; the two restores resume\n"
                              "a captured image."),
    field<&StartupInfo::total_ms>("total_ms", "Wall time from the start request to a usable guest."),
    field<&StartupInfo::rootfs_prepare_ms>("rootfs_prepare_ms", "Materializing the root filesystem."),
    field<&StartupInfo::boot_ms>("boot_ms", "The guest kernel booting."),
    field<&StartupInfo::golden_template_ms>("golden_template_ms",
                                            "Waiting on the golden template this machine restored from."),
    field<&StartupInfo::create_tap_ms>("create_tap_ms", "Creating the host-side network tap."),
    field<&StartupInfo::spawn_vmm_ms>("spawn_vmm_ms", "Spawning the VMM process."),
    field<&StartupInfo::vsock_wait_ms>("vsock_wait_ms", "Waiting for the guest's vsock channel to answer."),
    field<&StartupInfo::guest_ready_ms>("guest_ready_ms", "Waiting for the guest to report itself ready."),
};

constexpr RecordClass kStartupInfoRecord{"How long a machine's last start took, stage by stage.\n\nA stage the start did not run reports `None` rather than zero: a golden\nrestore skips the root filesystem preparation entirely, and \"skipped\"\nand \"instant\" are different facts.", kStartupInfoFields,
                                    record_ops<StartupInfo>(), &kStartupInfoClass};

}  // namespace

template <>
PyObject* build_class<ClassId::StartupInfo>() {
  return record_type<&kStartupInfoRecord>();
}

const RecordClass& RecordTraits<StartupInfo>::record_class() { return kStartupInfoRecord; }

}  // namespace ze::binding
