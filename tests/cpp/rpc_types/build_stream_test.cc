/*
 * These tests cover what the build stream messages do at run time: phase names, round trips of the
 * yields and replies, and decoding of bodies from older and newer platforms. The enums are open,
 * so an index this code does not know is kept as a number and shown as "unknown", and an unknown
 * variant becomes codec::Unknown with its index. A missing slot is different: it gives a default
 * or an absent value where the field allows that, and otherwise an error with the full path to the
 * field. Most bodies are made by encoding a valid value and then dropping or replacing slots.
 */
#include "rpc_types/build_stream.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/template_image.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;
namespace sw = ops::vm::switch_;
namespace tc = ops::template_::create;

// The arrays are indexed by wire index, so their order is part of the check: importing_closure
// must be 7, not merely present. The loop bounds are literals, so a name appended to an array is
// compared only once its bound is raised as well.
TEST(BuildStreams, PhaseNames) {
  const char* const switch_names[] = {"ensuring_nix_daemon", "materializing",     "building",
                                      "activating",          "building_on_builder", "exporting_closure",
                                      "fetching_closure",    "importing_closure"};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(to_string(static_cast<SwitchPhase>(i)), switch_names[i]);
  const char* const template_names[] = {"creating_vm", "starting_vm", "ensuring_nix_daemon",
                                        "building",    "publishing",  "activating"};
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(to_string(static_cast<TemplatePhase>(i)), template_names[i]);
  EXPECT_EQ(to_string(TemplateImageState::ready), "ready");

  // Indices a newer platform added are kept and shown as "unknown".
  auto phase = decode_body<SwitchPhase>(enum_message(8));
  ASSERT_TRUE(phase);
  // The raw number must survive the decode. Folding new indices into one fallback value would lose
  // it and break forwarding or logging of the original index.
  EXPECT_EQ(static_cast<std::uint32_t>(*phase), 8u);
  EXPECT_EQ(to_string(*phase), "unknown");
  EXPECT_EQ(to_string(*decode_body<TemplatePhase>(enum_message(6))), "unknown");
  EXPECT_EQ(to_string(*decode_body<TemplateImageState>(enum_message(3))), "unknown");
}

TEST(BuildStreams, SwitchYields) {
  // The list mixes known and unknown content on purpose. A node status of 9 and a graph delta of
  // index 7 must come back exactly as they were, and an Edges delta with an empty list must not be
  // confused with a missing one.
  const sw::Yield yields[] = {
      sw::Output{{'o', 'k'}, {}},
      sw::Phase{SwitchPhase::importing_closure},
      sw::Graph{GraphDelta{graph_delta::Reset{{{"/nix/store/a.drv", BuildNodeStatus::building}},
                                              {{"/nix/store/a.drv", "/nix/store/b.drv"}},
                                              GraphProgress{1, 2, 1, 0}}}},
      sw::Graph{GraphDelta{graph_delta::BuildUpsert{{"/nix/store/b.drv", static_cast<BuildNodeStatus>(9)}}}},
      sw::Graph{GraphDelta{graph_delta::Edges{}}},
      sw::Graph{GraphDelta{graph_delta::Progress{{2, 2, 0, 0}}}},
      sw::Graph{GraphDelta{codec::Unknown{7}}},
      sw::AgentCapabilities{true},
  };
  for (const auto& y : yields) EXPECT_EQ(round_trip(y), y);

  // Index 4 is the first after AgentCapabilities. The message also carries a payload in slot 0,
  // which the decoder has to step over while keeping the index.
  auto later = codec::decode_versioned_unbounded<sw::Yield>(versioned(enum_message(4, {{0, byte(1)}})));
  ASSERT_TRUE(later);
  EXPECT_EQ(std::get<codec::Unknown>(*later).index, 4u);

  // The template stream has no AgentCapabilities variant, so index 3, which is known in the switch
  // stream, is unknown here. The two Yield types must not share a decoder.
  auto tc_later = decode_body<tc::Yield>(enum_message(3));
  ASSERT_TRUE(tc_later);
  EXPECT_EQ(std::get<codec::Unknown>(*tc_later).index, 3u);

  // Reading outwards in, variant 2 is Graph, its delta is variant 1, BuildUpsert, and the node
  // holds a derivation in slot 0 but no status in slot 1. The error joins variants with "::" and
  // fields with ".", and the versioned decode puts the full type name in front.
  auto bad = codec::decode_versioned_unbounded<sw::Yield>(
      versioned(enum_message(2, {{0, enum_message(1, {{0, struct_message({{0, text("d")}})}})}})));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "ze_rpc::ops::vm::switch::Yield::Graph.delta::BuildUpsert.node.status: "
            "missing field status (1) for GraphBuildNode");
  // Both output channels are required even when one has no data: the first yield above sends an
  // empty stderr and is accepted, while leaving the slot out is an error. A plain body decode has
  // no type name to lead the path, hence the bare "::".
  EXPECT_EQ(decode_error<sw::Yield>(enum_message(0, {{0, text("x")}})),
            "::Output.stderr: missing field stderr (1) for Yield");
  EXPECT_EQ(round_trip(sw::Success{"/nix/store/xyz-system"}).system, "/nix/store/xyz-system");
}

TEST(BuildStreams, TemplateCreateSuccess) {
  tc::Success done;
  done.pinned_ref = "github:o/r/0123";
  done.rev = "0123";
  done.attached = true;
  // vm and system are still unset, so this round trip proves that absent optional fields stay
  // absent; the one further down repeats it with both filled in.
  EXPECT_EQ(round_trip(done), done);
  // Without slot 5 the cache flag is false; without slot 0 there is no machine.
  auto old = decode_body<tc::Success>(
      struct_message({{1, text("p")}, {2, text("r")}, {4, byte(0)}}));
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_FALSE(old->cache_hit);
  EXPECT_FALSE(old->vm);

  done.vm = Vm{};
  done.vm->name = "builder";
  done.cache_hit = true;
  done.system = "/nix/store/s";
  EXPECT_EQ(round_trip(done), done);
  // A machine that is present has to be complete. Leaving out slot 0 is fine, but a Vm without its
  // status fails the whole reply instead of being treated as no machine.
  EXPECT_EQ(decode_error<tc::Success>(with_slot(encode_body(done), 0, without_slot(encode_body(*done.vm), 3))),
            "vm.status: missing field status (3) for Vm");
}

TEST(BuildStreams, TemplateImages) {
  TemplateImage image;
  image.id = uuid_value(1);
  image.source_ref = "github:owner/repo";
  image.pinned_ref = "github:owner/repo/0123";
  image.attr = "default";
  image.state = TemplateImageState::failed;
  image.failure_reason = "build failed";
  image.created_at = 1;
  image.last_used_at = 2;
  // These three differ from their defaults, so when slots 11 to 13 are cut below, built and false
  // can come only from the defaults.
  image.provenance = TemplateProvenance::imported;
  image.hidden = true;
  image.warm = true;
  const Buffer body = encode_body(image);
  EXPECT_EQ(round_trip(image), image);

  // Older platforms end at slot 10: provenance at wire 0, flags false.
  auto old = decode_body<TemplateImage>(without_slot(without_slot(without_slot(body, 13), 12), 11));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->provenance, TemplateProvenance::built);
  EXPECT_FALSE(old->hidden);
  EXPECT_FALSE(old->warm);

  Region region;
  region.id = uuid_value(2);
  region.display_name = "Oregon";
  region.status = "active";
  const ops::template_::list::Success listing{region, {image}};
  EXPECT_EQ(round_trip(listing), listing);
  // A state a newer platform added is kept, not refused.
  auto newer = decode_body<TemplateImage>(with_slot(body, 4, enum_message(7)));
  ASSERT_TRUE(newer);
  EXPECT_EQ(static_cast<std::uint32_t>(newer->state), 7u);
  EXPECT_EQ(to_string(newer->state), "unknown");
  // The first template is intact and the second lacks slot 7, so the path must say templates[1].
  // The field shared has no default, unlike hidden and warm, so one bad entry refuses the whole
  // list.
  EXPECT_EQ(decode_error<ops::template_::list::Success>(
                struct_message({{0, encode_body(region)}, {1, message_list({body, without_slot(body, 7)})}})),
            "templates[1].shared: missing field shared (7) for TemplateImage");

  const ops::template_::remove::Success removed{uuid_value(3), "a", "b"};
  EXPECT_EQ(round_trip(removed), removed);
  const ops::template_::set_warm::Success warm{uuid_value(3), false};
  EXPECT_EQ(round_trip(warm), warm);
}

// Tolerance is checked at several depths: a variant nested inside another, a variant holding an
// enum, a flat struct, and an image with its optional name set.
TEST(BuildStreams, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(sw::Yield{sw::Graph{GraphDelta{graph_delta::Progress{{1, 2, 3, 4}}}}}));
  EXPECT_TRUE(ignores_extra_slot(tc::Yield{tc::Phase{TemplatePhase::publishing}}));
  EXPECT_TRUE(ignores_extra_slot(ops::template_::set_warm::Success{uuid_value(1), true}));
  TemplateImage image;
  image.name = "base";
  EXPECT_TRUE(ignores_extra_slot(image));
}

}  // namespace
}  // namespace ze::rpc
