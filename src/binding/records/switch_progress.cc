/*
 * Gives Python one frame of a running system switch. A single record type serves output, phase and
 * terminal frames alike, so which fields carry something depends on the frame. The descriptor
 * built from the table backs both the Python class and the traits lookup.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::switching::SwitchProgress;

// The members stdout_ and stderr_ carry an underscore because the plain names are macros in the C
// standard library; Python sees them without it.
constexpr RecordField kSwitchProgressFields[] = {
    from<&SwitchProgress::kind>("kind", "Stable machine-readable event name."),
    from<&SwitchProgress::message>("message", "One line of human-readable progress, ready to print."),
    from<&SwitchProgress::phase>("phase", "The coarse phase the server is in, on a \"phase\" frame only."),
    from<&SwitchProgress::stdout_>("stdout", "Build output the guest wrote to stdout, on an `output` frame."),
    from<&SwitchProgress::stderr_>(
        "stderr",
        "Build output the guest wrote to stderr, on an `output` frame. The\n"
        "build tool writes its progress there, so this is the live build log."),
    from<&SwitchProgress::system>(
        "system", "Set on the terminal frame when the switch succeeded: the /nix/store\npath of the system now running."),
    from<&SwitchProgress::error>("error", "Set on the terminal frame when the switch failed."),
    from<&SwitchProgress::finished>("finished", "True on the terminal frame only."),
};

// A reader should go on until `finished` is True and then look at `error` and `system` to tell
// failure from success, since no exception marks a failed switch.
constexpr RecordClass kSwitchProgressRecord{"One frame of a system switch in flight.\n\n"
    "The last frame is the terminal one (`finished` True), as for\n"
    "`MachineProgress`, with `system` in place of `machine_id`: a failed\n"
    "switch arrives as that frame's `error`, never as an exception.",
    kSwitchProgressFields, record_ops<SwitchProgress>(), &kSwitchProgressClass};

}  // namespace

template <>
PyObject* build_class<ClassId::SwitchProgress>() {
  return record_type<&kSwitchProgressRecord>();
}

const RecordClass& RecordTraits<core::switching::SwitchProgress>::record_class() { return kSwitchProgressRecord; }

}  // namespace ze::binding
