/*
 * The wire layout of the VM switch stream, the template create stream and the template replies is
 * held here as a text table and compared with what the C++ types describe about themselves. The
 * test registers the top-level messages, and the types they refer to come in with them. The
 * registry is then set against the parsed table, and each mismatch becomes a test failure of its
 * own. Changing a slot number, a variant index, a type or a default in the C++ declarations
 * therefore has to be matched by an edit to the table.
 */
#include "rpc_types/build_stream.h"

#include <gtest/gtest.h>

#include "rpc_types/declared_names.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/template_image.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {

// The first line of an entry gives the wire name and the header of a type, and the rows below it
// give its members. A field row reads name, slot, type, then whether it may be missing:
// "provenance 11 ze_rpc::TemplateProvenance default=Built" means a message without slot 11 decodes
// as Built. In an enum, a variant row carries the wire index, and the fields of that variant
// follow as Variant.field with slots that start again at 0. Wire names keep the words switch and
// template, while the C++ namespaces end in an underscore because both words are keywords.
const std::string_view kBuildStreamLayout = R"(
ze_rpc::ops::vm::switch::Yield | enum Yield open
  | variant Output 0
  | Output.stdout 0 bytes required
  | Output.stderr 1 bytes required
  | variant Phase 1
  | Phase.phase 0 ze_rpc::SwitchPhase required
  | variant Graph 2
  | Graph.delta 0 ze_rpc::GraphDelta required
  | variant AgentCapabilities 3
  | AgentCapabilities.nar_zstd 0 bool required
ze_rpc::SwitchPhase | enum SwitchPhase open
  | variant EnsuringNixDaemon 0
  | variant Materializing 1
  | variant Building 2
  | variant Activating 3
  | variant BuildingOnBuilder 4
  | variant ExportingClosure 5
  | variant FetchingClosure 6
  | variant ImportingClosure 7
ze_rpc::ops::vm::switch::Success | struct Success fields
  | system 0 string required
ze_rpc::ops::template::create::Yield | enum Yield open
  | variant Output 0
  | Output.stdout 0 bytes required
  | Output.stderr 1 bytes required
  | variant Phase 1
  | Phase.phase 0 ze_rpc::TemplatePhase required
  | variant Graph 2
  | Graph.delta 0 ze_rpc::GraphDelta required
ze_rpc::TemplatePhase | enum TemplatePhase open
  | variant CreatingVm 0
  | variant StartingVm 1
  | variant EnsuringNixDaemon 2
  | variant Building 3
  | variant Publishing 4
  | variant Activating 5
ze_rpc::ops::template::create::Success | struct Success fields
  | vm 0 ze_rpc::Vm optional
  | pinned_ref 1 string required
  | rev 2 string required
  | system 3 string optional
  | attached 4 bool required
  | cache_hit 5 bool default=false
ze_rpc::GraphDelta | enum GraphDelta open
  | variant Reset 0
  | Reset.nodes 0 list<ze_rpc::GraphBuildNode> required
  | Reset.edges 1 list<ze_rpc::GraphEdge> required
  | Reset.progress 2 ze_rpc::GraphProgress optional
  | variant BuildUpsert 1
  | BuildUpsert.node 0 ze_rpc::GraphBuildNode required
  | variant Edges 2
  | Edges.edges 0 list<ze_rpc::GraphEdge> required
  | variant Progress 3
  | Progress.progress 0 ze_rpc::GraphProgress required
ze_rpc::GraphBuildNode | struct GraphBuildNode fields
  | derivation 0 string required
  | status 1 ze_rpc::BuildNodeStatus required
ze_rpc::GraphEdge | struct GraphEdge fields
  | from 0 string required
  | to 1 string required
ze_rpc::GraphProgress | struct GraphProgress fields
  | done 0 i64 required
  | expected 1 i64 required
  | running 2 i64 required
  | failed 3 i64 required
# Only the five wire indices are fixed; the names are ours.
ze_rpc::BuildNodeStatus | enum BuildNodeStatus open
  | variant Queued 0
  | variant Building 1
  | variant Built 2
  | variant Failed 3
  | variant Substituted 4
ze_rpc::TemplateImage | struct TemplateImage fields
  | id 0 uuid required
  | source_ref 1 string required
  | pinned_ref 2 string required
  | attr 3 string required
  | state 4 ze_rpc::TemplateImageState required
  | image_root 5 string optional
  | failure_reason 6 string optional
  | shared 7 bool required
  | created_at 8 i64 required
  | last_used_at 9 i64 required
  | name 10 string optional
  | provenance 11 ze_rpc::TemplateProvenance default=Built
  | hidden 12 bool default=false
  | warm 13 bool default=false
ze_rpc::TemplateImageState | enum TemplateImageState open
  | variant Building 0
  | variant Ready 1
  | variant Failed 2
# Only the two wire indices are fixed; the names are ours.
ze_rpc::TemplateProvenance | enum TemplateProvenance open
  | variant Built 0
  | variant Imported 1
ze_rpc::ops::template::list::Success | struct Success fields
  | region 0 ze_rpc::Region required
  | templates 1 list<ze_rpc::TemplateImage> required
ze_rpc::ops::template::remove::Success | struct Success fields
  | id 0 uuid required
  | source_ref 1 string required
  | pinned_ref 2 string required
ze_rpc::ops::template::set_warm::Success | struct Success fields
  | id 0 uuid required
  | warm 1 bool required
)";

}  // namespace ze::rpc::testing

namespace ze::rpc {
namespace {

using namespace ze::test;
namespace sw = ops::vm::switch_;
namespace tc = ops::template_::create;

// A round-trip test cannot notice two fields that swapped slots, since encoder and decoder would
// change together. Comparing with a table written by hand catches that, and it also catches a
// field that turned from required into optional.
TEST(BuildStreams, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  // Only the outer messages are named. GraphDelta, for example, is reached through the Graph
  // variant of either Yield, and TemplateImage through the template list, so a new nested type
  // shows up here without another line of registration, and then needs its entry in the table.
  registry.type_ref<sw::Yield>();
  registry.type_ref<sw::Success>();
  registry.type_ref<tc::Yield>();
  registry.type_ref<tc::Success>();
  registry.type_ref<ops::template_::list::Success>();
  registry.type_ref<ops::template_::remove::Success>();
  registry.type_ref<ops::template_::set_warm::Success>();
  // The machine record and the region are laid out with their own areas.
  const std::vector<std::string_view> elsewhere = {"ze_rpc::Vm",        "ze_rpc::vm::Status", "ze_rpc::Region",
                                                   "ze_rpc::FailureKind", "ze_rpc::VolumeBackend", "ze_rpc::VmSource",
                                                   "ze_rpc::SourceProvenance"};
  // The names in elsewhere are reachable from these messages too, Vm through the create reply and
  // Region through the list reply, but they have no entry in this table, so they are passed along
  // as known exceptions. ADD_FAILURE does not end the test, so one run lists all the differences
  // at once.
  for (const auto& difference : layout_differences(registry, parse_layout_table(testing::kBuildStreamLayout), elsewhere)) {
    ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace ze::rpc
