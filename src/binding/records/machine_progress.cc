#include "binding/records/machine_progress.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMachineProgressFields[] = {
    field<&MachineProgress::kind>("kind", "Event name, e.g. `PullingImage`, `StepStarted`, or the terminal frame's kind."),
    field<&MachineProgress::message>("message", "Human-readable message; empty when the phase carries none."),
    field<&MachineProgress::finished>("finished", "Whether this is the terminal frame."),
    field<&MachineProgress::machine>("machine", "Terminal frame only: the finished machine."),
    field<&MachineProgress::error>("error", "Terminal frame only, and only when the operation failed."),
    field<&MachineProgress::deduplicated>("deduplicated", "A successful create's terminal frame: whether it replayed an earlier create with the same idempotency key."),
    field<&MachineProgress::readiness>("readiness", "A successful create's terminal frame: how its wait for the guest to boot ended."),
    field<&MachineProgress::step_id>("step_id", "The instrumented step this belongs to, for the `Step*` phases."),
    field<&MachineProgress::machine_id>("machine_id", "The machine the phase is about, when it names one."),
    field<&MachineProgress::node>("node", "`AllocatingVm`: physical node the machine was placed on."),
    field<&MachineProgress::region>("region", "`AllocatingVm`: public region slug, e.g. \"us-west-1\"."),
    field<&MachineProgress::done>("done", "`StepProgress`: items completed so far."),
    field<&MachineProgress::total>("total", "`StepStarted` / `StepProgress`: total items."),
    field<&MachineProgress::elapsed_ms>("elapsed_ms", "Wall time spent in the phase or substep, milliseconds."),
    field<&MachineProgress::file_count>("file_count", "`RootfsConverted`: files in the converted image."),
    field<&MachineProgress::block_count>("block_count", "`RootfsConverted`: blocks in the converted image."),
    field<&MachineProgress::total_bytes>("total_bytes", "`RootfsConverted`: total bytes."),
    field<&MachineProgress::from_cache>("from_cache", "`RootfsConverted`: whether the conversion cache was reused."),
    field<&MachineProgress::item_count>("item_count", "Manifest file or chunk-reference count, by stage."),
    field<&MachineProgress::cached>("cached", "`IndexingRootfsManifest`: whether a cached manifest was found."),
    field<&MachineProgress::cache_reason>("cache_reason", "`IndexingRootfsManifest`: why the cache did or did not hit."),
    field<&MachineProgress::new_chunks>("new_chunks", "`RegisteredRootfsChunks`: per-chunk-reference count."),
    field<&MachineProgress::committed_at>("committed_at", "`ServerVersion`: when the serving build was committed, Unix epoch SECONDS."),
    field<&MachineProgress::phase>("phase", "The coarse phase a template build entered."),
    field<&MachineProgress::stdout_>("stdout", "Build output the guest wrote to stdout, on a template-building create."),
    field<&MachineProgress::stderr_>("stderr", "Build output the guest wrote to stderr (where a live build log appears)."),
};

constexpr RecordClass kMachineProgressRecord{"One step of a long-running machine operation, or its result.\n\nOne record serves creating, starting and restoring. The stream's last\nitem is the terminal frame, marked by `finished`, on which exactly one\nof `machine` and `error` is set, and on no other item. `kind` is the\nstable thing to branch on. Optional fields are set only by the phases\nthat carry them; a phase newer than this module arrives as `Unknown`\nwith its wire index in `message` instead of ending the stream.", kMachineProgressFields,
                                    record_ops<MachineProgress>(), &kMachineProgressClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineProgress>() {
  return record_type<&kMachineProgressRecord>();
}

const RecordClass& RecordTraits<MachineProgress>::record_class() { return kMachineProgressRecord; }

}  // namespace ze::binding
