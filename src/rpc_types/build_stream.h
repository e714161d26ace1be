// What the two build streams carry: the phases of a system switch
// ("vm.switch" and the agent's "switch") and of a template build
// ("template.create"), and the build-graph updates both carry.
//
// Every enum here is open: a newer platform may add phases, statuses and
// yield kinds; we keep the index (`codec::Unknown`, or the unknown value of
// a fieldless enum) and go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/machine.h"

namespace ze::rpc {

// The build status of one derivation; decoded, never interpreted (only the
// five wire indices are fixed, the names are ours).
enum class BuildNodeStatus : std::uint32_t { queued = 0, building = 1, built = 2, failed = 3, substituted = 4 };
constexpr auto schema_of(codec::Tag<BuildNodeStatus>) {
  using S = BuildNodeStatus;
  return codec::unit_enum<S>("ze_rpc::BuildNodeStatus", codec::kOpen, codec::unit<S::queued>("Queued"),
                             codec::unit<S::building>("Building"), codec::unit<S::built>("Built"),
                             codec::unit<S::failed>("Failed"), codec::unit<S::substituted>("Substituted"));
}

struct GraphBuildNode {
  std::string derivation;  // store path
  BuildNodeStatus status = BuildNodeStatus::queued;
  friend bool operator==(const GraphBuildNode&, const GraphBuildNode&) = default;
};
constexpr auto schema_of(codec::Tag<GraphBuildNode>) {
  return codec::message<GraphBuildNode>("ze_rpc::GraphBuildNode",
                                        codec::field<0>("derivation", &GraphBuildNode::derivation),
                                        codec::field<1>("status", &GraphBuildNode::status));
}

// A dependency between two derivations of the graph.
struct GraphEdge {
  std::string from;
  std::string to;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};
constexpr auto schema_of(codec::Tag<GraphEdge>) {
  return codec::message<GraphEdge>("ze_rpc::GraphEdge", codec::field<0>("from", &GraphEdge::from),
                                   codec::field<1>("to", &GraphEdge::to));
}

// Derivations finished, expected in all, building now and failed.
struct GraphProgress {
  std::int64_t done = 0;
  std::int64_t expected = 0;
  std::int64_t running = 0;
  std::int64_t failed = 0;
  friend bool operator==(const GraphProgress&, const GraphProgress&) = default;
};
constexpr auto schema_of(codec::Tag<GraphProgress>) {
  return codec::message<GraphProgress>("ze_rpc::GraphProgress", codec::field<0>("done", &GraphProgress::done),
                                       codec::field<1>("expected", &GraphProgress::expected),
                                       codec::field<2>("running", &GraphProgress::running),
                                       codec::field<3>("failed", &GraphProgress::failed));
}

namespace graph_delta {
// The whole graph, replacing what came before.
struct Reset {
  std::vector<GraphBuildNode> nodes;
  std::vector<GraphEdge> edges;
  std::optional<GraphProgress> progress;
  friend bool operator==(const Reset&, const Reset&) = default;
};
// One node to insert, or to update when its derivation is known.
struct BuildUpsert {
  GraphBuildNode node;
  friend bool operator==(const BuildUpsert&, const BuildUpsert&) = default;
};
struct Edges {
  std::vector<GraphEdge> edges;
  friend bool operator==(const Edges&, const Edges&) = default;
};
struct Progress {
  GraphProgress progress;
  friend bool operator==(const Progress&, const Progress&) = default;
};
}  // namespace graph_delta

// One update of the build graph.
struct GraphDelta : std::variant<graph_delta::Reset, graph_delta::BuildUpsert, graph_delta::Edges,
                                  graph_delta::Progress, codec::Unknown> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<GraphDelta>) {
  namespace d = graph_delta;
  return codec::enumeration<GraphDelta>(
      "ze_rpc::GraphDelta", codec::kOpen,
      codec::variant<0, d::Reset>("Reset", codec::field<0>("nodes", &d::Reset::nodes),
                                  codec::field<1>("edges", &d::Reset::edges),
                                  codec::field<2>("progress", &d::Reset::progress)),
      codec::variant<1, d::BuildUpsert>("BuildUpsert", codec::field<0>("node", &d::BuildUpsert::node)),
      codec::variant<2, d::Edges>("Edges", codec::field<0>("edges", &d::Edges::edges)),
      codec::variant<3, d::Progress>("Progress", codec::field<0>("progress", &d::Progress::progress)));
}

// The coarse phase a switch entered.
enum class SwitchPhase : std::uint32_t {
  ensuring_nix_daemon = 0,
  materializing = 1,
  building = 2,
  activating = 3,
  building_on_builder = 4,
  exporting_closure = 5,
  fetching_closure = 6,
  importing_closure = 7,
};
constexpr auto schema_of(codec::Tag<SwitchPhase>) {
  using P = SwitchPhase;
  return codec::unit_enum<P>("ze_rpc::SwitchPhase", codec::kOpen,
                             codec::unit<P::ensuring_nix_daemon>("EnsuringNixDaemon"),
                             codec::unit<P::materializing>("Materializing"), codec::unit<P::building>("Building"),
                             codec::unit<P::activating>("Activating"),
                             codec::unit<P::building_on_builder>("BuildingOnBuilder"),
                             codec::unit<P::exporting_closure>("ExportingClosure"),
                             codec::unit<P::fetching_closure>("FetchingClosure"),
                             codec::unit<P::importing_closure>("ImportingClosure"));
}
// "ensuring_nix_daemon", ..., or "unknown" for an index we do not know.
std::string_view to_string(SwitchPhase phase);

// The coarse phase a template build entered; shared names match a switch's.
enum class TemplatePhase : std::uint32_t {
  creating_vm = 0,
  starting_vm = 1,
  ensuring_nix_daemon = 2,
  building = 3,
  publishing = 4,
  activating = 5,
};
constexpr auto schema_of(codec::Tag<TemplatePhase>) {
  using P = TemplatePhase;
  return codec::unit_enum<P>("ze_rpc::TemplatePhase", codec::kOpen, codec::unit<P::creating_vm>("CreatingVm"),
                             codec::unit<P::starting_vm>("StartingVm"),
                             codec::unit<P::ensuring_nix_daemon>("EnsuringNixDaemon"),
                             codec::unit<P::building>("Building"), codec::unit<P::publishing>("Publishing"),
                             codec::unit<P::activating>("Activating"));
}
// "creating_vm", ..., or "unknown".
std::string_view to_string(TemplatePhase phase);

}  // namespace ze::rpc
