/*
 * Flattens a progress frame and the update nested in it into one Python record. Fields of the
 * frame itself use from, while fields of its update go through from_update, whose reader takes the
 * extra step into the update. Both kinds sit in one table and start from the same ProgressFrame
 * pointer, so Python sees no nesting. The same record serves ordinary steps and the terminal
 * frame, which is why many of its fields may be absent.
 */
#include "binding/records/record_types.h"

#include <cstdint>
#include <optional>
#include <type_traits>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::machines::ProgressFrame;
using core::machines::ProgressUpdate;

using ProgressCount = std::optional<std::int64_t>;

// A field of the frame's update, which the record shows beside the
// frame's own.
template <auto Member, class S>
PyResult<PyObject*> read_update(const void* record) {
  // The record arrives as an untyped pointer and must point to a ProgressFrame, not to its update;
  // the cast cannot check this. The arrow binds tighter than the member pointer, so Member is
  // applied to the frame's update. Each member gets its own instance of this function, so a plain
  // function pointer is enough to identify the field.
  return shape_to_py<S>(static_cast<const ProgressFrame*>(record)->update.*Member);
}

// S is the shape Python sees. Left out, it follows from the member's type; the step id, counts,
// sizes and elapsed time pass ProgressCount instead, to show as a signed 64-bit integer or None.
template <auto Member, class S = typename DefaultShape<typename MemberOf<Member>::Type>::type>
constexpr RecordField from_update(const char* name, const char* doc) {
  // Stops the build when a member of another struct, such as the frame itself, is passed; those
  // belong in from.
  static_assert(std::is_same_v<typename MemberOf<Member>::Record, ProgressUpdate>);
  return platform_field<S>(name, doc, FieldFlags::none, &read_update<Member, S>);
}

// Readers should check finished before machine or error. Names mostly match the members, but
// stdout_text and stderr_text show as stdout and stderr. committed_at counts seconds, unlike the
// millisecond timestamps of the other records, so it must not be compared with them directly.
constexpr RecordField kMachineProgressFields[] = {
    from_update<&ProgressUpdate::kind>("kind",
        "Event name, e.g. `PullingImage`, `StepStarted`, or the terminal frame's kind."),
    from_update<&ProgressUpdate::message>("message", "Human-readable message; empty when the phase carries none."),
    from<&ProgressFrame::finished>("finished", "Whether this is the terminal frame."),
    from<&ProgressFrame::machine>("machine", "Terminal frame only: the finished machine."),
    from<&ProgressFrame::error>("error", "Terminal frame only, and only when the operation failed."),
    from<&ProgressFrame::deduplicated>("deduplicated",
        "A successful create's terminal frame: whether it replayed an earlier create with the same idempotency key."),
    from<&ProgressFrame::readiness>("readiness",
        "A successful create's terminal frame: how its wait for the guest to boot ended."),
    from_update<&ProgressUpdate::step_id, ProgressCount>("step_id",
        "The instrumented step this belongs to, for the `Step*` phases."),
    from_update<&ProgressUpdate::machine_id>("machine_id", "The machine the phase is about, when it names one."),
    from_update<&ProgressUpdate::node>("node", "`AllocatingVm`: physical node the machine was placed on."),
    from_update<&ProgressUpdate::region>("region", "`AllocatingVm`: public region slug, e.g. \"us-west-1\"."),
    from_update<&ProgressUpdate::done, ProgressCount>("done", "`StepProgress`: items completed so far."),
    from_update<&ProgressUpdate::total, ProgressCount>("total", "`StepStarted` / `StepProgress`: total items."),
    from_update<&ProgressUpdate::elapsed_ms, ProgressCount>("elapsed_ms",
        "Wall time spent in the phase or substep, milliseconds."),
    from_update<&ProgressUpdate::file_count, ProgressCount>("file_count",
        "`RootfsConverted`: files in the converted image."),
    from_update<&ProgressUpdate::block_count, ProgressCount>("block_count",
        "`RootfsConverted`: blocks in the converted image."),
    from_update<&ProgressUpdate::total_bytes, ProgressCount>("total_bytes", "`RootfsConverted`: total bytes."),
    from_update<&ProgressUpdate::from_cache>("from_cache",
        "`RootfsConverted`: whether the conversion cache was reused."),
    from_update<&ProgressUpdate::item_count, ProgressCount>("item_count",
        "Manifest file or chunk-reference count, by stage."),
    from_update<&ProgressUpdate::cached>("cached", "`IndexingRootfsManifest`: whether a cached manifest was found."),
    from_update<&ProgressUpdate::cache_reason>("cache_reason",
        "`IndexingRootfsManifest`: why the cache did or did not hit."),
    from_update<&ProgressUpdate::new_chunks, ProgressCount>("new_chunks",
        "`RegisteredRootfsChunks`: per-chunk-reference count."),
    from_update<&ProgressUpdate::committed_at>("committed_at",
        "`ServerVersion`: when the serving build was committed, Unix epoch SECONDS."),
    from_update<&ProgressUpdate::phase>("phase", "The coarse phase a template build entered."),
    from_update<&ProgressUpdate::stdout_text>("stdout",
        "Build output the guest wrote to stdout, on a template-building create."),
    from_update<&ProgressUpdate::stderr_text>("stderr",
        "Build output the guest wrote to stderr (where a live build log appears)."),
};

// The operations are for the whole ProgressFrame, since both kinds of reader start from it. Naming
// ProgressUpdate here would hand read_update a pointer of the wrong type.
constexpr RecordClass kMachineProgressRecord{
    "One step of a long-running machine operation, or its result.\n\n"
    "One record serves creating, starting and restoring. The stream's last\n"
    "item is the terminal frame, marked by `finished`, on which exactly one\n"
    "of `machine` and `error` is set, and on no other item. `kind` is the\n"
    "stable thing to branch on. Optional fields are set only by the phases\n"
    "that carry them; a phase newer than this module arrives as `Unknown`\n"
    "with its wire index in `message` instead of ending the stream.",
    kMachineProgressFields, record_ops<ProgressFrame>(), &kMachineProgressClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineProgress>() {
  return record_type<&kMachineProgressRecord>();
}

const RecordClass& RecordTraits<core::machines::ProgressFrame>::record_class() { return kMachineProgressRecord; }

}  // namespace ze::binding
