/*
 * Gives Python the timings of a machine's last start as one flat record, although the platform
 * nests the stage times in an optional block. Fields on StartupInfo itself are bound directly,
 * while stage() binds each nested one to a read_stage instance that looks through the block first.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using rpc::StartupInfo;
using rpc::StartupStages;

using StageMs = std::optional<std::int64_t>;

// A stage's time, read through the optional stages block: every stage is
// None when the platform sent no block at all.
template <std::optional<std::uint64_t> StartupStages::*Stage>
PyResult<PyObject*> read_stage(const void* record) {
  // The record arrives untyped, so this cast holds only for a StartupInfo; use the reader in no
  // other record's table.
  const auto& stages = static_cast<const StartupInfo*>(record)->stages;
  // The caller receives a new reference, here to None. This check must come before the dereference
  // below.
  if (!stages) return Py_NewRef(Py_None);
  // The stage is itself optional, so a block that is present can still give None for one stage and
  // a number for the next.
  return shape_to_py<StageMs>((*stages).*Stage);
}

// The member pointer is a template argument, so each stage gets its own plain function and the
// entry can stay a compile-time constant.
template <std::optional<std::uint64_t> StartupStages::*Stage>
constexpr RecordField stage(const char* name, const char* doc) {
  return platform_field<StageMs>(name, doc, FieldFlags::none, &read_stage<Stage>);
}

constexpr RecordField kStartupInfoFields[] = {
    from<&StartupInfo::mode>("mode",
                             "How the machine came up: \"full_boot\", \"golden_restore\" or\n"
                             "\"fork_restore\". A full boot is the slow path; the two restores resume\n"
                             "a captured image."),
    from<&StartupInfo::total_ms, std::int64_t>("total_ms", "Wall time from the start request to a usable guest."),
    stage<&StartupStages::rootfs_prepare_ms>("rootfs_prepare_ms", "Materializing the root filesystem."),
    stage<&StartupStages::boot_ms>("boot_ms", "The guest kernel booting."),
    stage<&StartupStages::golden_template_ms>("golden_template_ms",
                                              "Waiting on the golden template this machine restored from."),
    stage<&StartupStages::create_tap_ms>("create_tap_ms", "Creating the host-side network tap."),
    stage<&StartupStages::spawn_vmm_ms>("spawn_vmm_ms", "Spawning the VMM process."),
    stage<&StartupStages::vsock_wait_ms>("vsock_wait_ms", "Waiting for the guest's vsock channel to answer."),
    stage<&StartupStages::guest_ready_ms>("guest_ready_ms", "Waiting for the guest to report itself ready."),
};

constexpr RecordClass kStartupInfoRecord{"How long a machine's last start took, stage by stage.\n\nA stage the start did not run reports `None` rather than zero: a golden\nrestore skips the root filesystem preparation entirely, and \"skipped\"\nand \"instant\" are different facts.", kStartupInfoFields,
                                    record_ops<StartupInfo>(), &kStartupInfoClass};

}  // namespace

template <>
PyObject* build_class<ClassId::StartupInfo>() {
  return record_type<&kStartupInfoRecord>();
}

const RecordClass& RecordTraits<rpc::StartupInfo>::record_class() { return kStartupInfoRecord; }

}  // namespace ze::binding
