/*
 * Holds the wire layout of the progress events to a hand-kept table, so that a renumbered variant,
 * a moved slot or a changed default fails a test. The test registers the event type, parses the
 * table text into rows and compares the two. Each difference that comes back becomes its own
 * failure, and an empty result is a pass.
 */
#include "rpc_types/progress.h"

#include <gtest/gtest.h>

#include "rpc_types/declared_names.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {

// A section opens with the type's full name, then gives variant rows with their wire index and
// field rows with slot, type and presence. For example, "RegisteredRootfsChunks.new_chunks 2 u64
// default=0" is slot 2, which may be missing and then reads as 0. Indices 11 and 15 have no row,
// so the numbers must not be closed up. The text is a raw string: quotes stand unescaped.
const std::string_view kProgressLayout = R"(
ze_rpc::ops::vm::progress::Event | enum Event open
  | variant PullingImage 0
  | PullingImage.image 0 string required
  | variant AllocatingVm 1
  | AllocatingVm.node 0 string optional
  | AllocatingVm.region 1 string optional
  | variant ResolvingImage 2
  | ResolvingImage.image 0 string required
  | variant ConvertingRootfs 3
  | ConvertingRootfs.image 0 string required
  | variant IndexingRootfsManifest 4
  | IndexingRootfsManifest.files 0 u64 required
  | IndexingRootfsManifest.cached 1 bool required
  | IndexingRootfsManifest.cache_reason 2 string default=""
  | variant StartingVm 5
  | StartingVm.vm_id 0 uuid required
  | variant Running 6
  | Running.vm_id 0 uuid required
  | variant Forking 7
  | Forking.snapshot_id 0 uuid required
  | variant Ready 8
  | Ready.vm_id 0 uuid required
  | variant Failed 9
  | variant RootfsConverted 10
  | RootfsConverted.image 0 string required
  | RootfsConverted.file_count 1 u64 required
  | RootfsConverted.block_count 2 u64 required
  | RootfsConverted.total_bytes 3 u64 required
  | RootfsConverted.from_cache 4 bool required
  | variant IndexedRootfsManifest 12
  | IndexedRootfsManifest.elapsed_ms 0 u64 required
  | variant RegisteringRootfsChunks 13
  | RegisteringRootfsChunks.chunks 0 u64 required
  | variant RegisteredRootfsChunks 14
  | RegisteredRootfsChunks.chunks 0 u64 required
  | RegisteredRootfsChunks.elapsed_ms 1 u64 required
  | RegisteredRootfsChunks.new_chunks 2 u64 default=0
  | variant ServerVersion 16
  | ServerVersion.version 0 string required
  | ServerVersion.committed_at 1 i64 optional
  | variant StepStarted 17
  | StepStarted.step_id 0 u64 required
  | StepStarted.parent_id 1 u64 optional
  | StepStarted.name 2 string required
  | StepStarted.unit 3 string required
  | StepStarted.total 4 u64 required
  | variant StepProgress 18
  | StepProgress.step_id 0 u64 required
  | StepProgress.done 1 u64 required
  | StepProgress.total 2 u64 required
  | variant StepDone 19
  | StepDone.step_id 0 u64 required
  | variant StepFailed 20
  | StepFailed.step_id 0 u64 required
  | StepFailed.reason 1 string required
  | StepFailed.failure_kind 2 ze_rpc::FailureKind optional
  | StepFailed.detail 3 list<ze_rpc::StepFailureField> default=[]
  | variant StepDebug 21
  | StepDebug.step_id 0 u64 required
  | StepDebug.key 1 string required
  | StepDebug.value 2 string required
  | variant BuildFilesystemSubstep 22
  | BuildFilesystemSubstep.name 0 string required
  | BuildFilesystemSubstep.elapsed_ms 1 u64 required
  | variant StepDetail 23
  | StepDetail.step_id 0 u64 required
  | StepDetail.detail 1 string required
ze_rpc::StepFailureField | enum StepFailureField open
  | variant Attempts 0
  | Attempts.Attempts 0 u64 required
  | variant LastErrno 1
  | LastErrno.LastErrno 0 i32 required
  | variant ElapsedMs 2
  | ElapsedMs.ElapsedMs 0 u64 required
  | variant DeadlineMs 3
  | DeadlineMs.DeadlineMs 0 u64 required
  | variant Device 4
  | Device.Device 0 string required
  | variant Vcpu 5
  | Vcpu.id 0 u32 required
  | Vcpu.trigger 1 string required
)";

}  // namespace ze::rpc::testing

namespace ze::rpc::ops::vm::progress {
namespace {

using namespace ze::test;

TEST(ProgressEvent, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  // Only Event is named here; StepFailureField, which has its own section in the table, is used by
  // the detail list of StepFailed.
  registry.type_ref<Event>();
  // FailureKind is passed by name because the table refers to it in StepFailed.failure_kind but
  // has no section for it.
  for (const auto& difference : layout_differences(registry, parse_layout_table(testing::kProgressLayout), {"ze_rpc::FailureKind"})) {
    // A non-fatal failure keeps the loop going, so one run lists the differences together.
    ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace ze::rpc::ops::vm::progress
