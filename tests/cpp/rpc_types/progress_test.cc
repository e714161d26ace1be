/*
 * Exercises the progress event type from both ends: the one-line text printed for an event, and
 * what the decoder makes of hand-built messages. The decoding tests put a variant index and chosen
 * slots together, so they can leave fields out, cut values short or use an index no variant has.
 * Indices and slots follow the layout of the event schema, so a change there has to be carried
 * into these literals. The tests share only a fixed id and are otherwise independent.
 */
#include "rpc_types/progress.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "support/wire.h"

namespace ze::rpc::ops::vm::progress {
namespace {

using namespace ze::test;

// The second half runs the first half's bytes backwards, so no two bytes are equal and a swapped
// byte order would show in the printed id.
codec::Uuid id() {
  return {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
}

TEST(ProgressEvent, OneLineTexts) {
  struct Case {
    Event event;
    std::string text;
  };
  // Rows come in pairs where the text depends on a value. Megabytes are cut, not rounded:
  // 1,048,575 bytes print as 0 MB and 3,145,728 as 3 MB. Seconds are rounded to two places, so
  // 2,346 ms gives 2.35s. A step with total 0 prints no count, while total 5 prints (0/5 bytes).
  const Case cases[] = {
      {PullingImage{"ze/base:latest"}, "resolving template ze/base:latest"},
      {ResolvingImage{"ze/base:latest"}, "resolving template ze/base:latest"},
      {AllocatingVm{"n7", "us-west-1"}, "Allocating VM on n7 (us-west-1)"},
      {AllocatingVm{"n7", std::nullopt}, "Allocating VM on n7"},
      {AllocatingVm{std::nullopt, "us-west-1"}, "Allocating VM in us-west-1"},
      {AllocatingVm{}, "Allocating VM"},
      {ConvertingRootfs{"img"}, "Preparing rootfs img"},
      {IndexingRootfsManifest{12, false, ""}, "Indexing rootfs (12 files)"},
      {IndexingRootfsManifest{12, false, "manifest changed"}, "Indexing rootfs (12 files: manifest changed)"},
      {IndexingRootfsManifest{3, true, "hit"}, "Reusing rootfs index (3 files: hit)"},
      {StartingVm{id()}, "Starting VM 01234567-89ab-cdef-fedc-ba9876543210"},
      {Running{id()}, "Running 01234567-89ab-cdef-fedc-ba9876543210"},
      {Forking{id()}, "Forking snapshot 01234567-89ab-cdef-fedc-ba9876543210"},
      {Ready{id()}, "Ready 01234567-89ab-cdef-fedc-ba9876543210"},
      {Failed{}, "Failed"},
      {RootfsConverted{"img", 10, 20, 1'048'575, false}, "Converted img (10 files, 20 blocks, 0 MB)"},
      {RootfsConverted{"img", 10, 20, 3'145'728, true}, "Cached img (10 files, 20 blocks, 3 MB)"},
      {IndexedRootfsManifest{1500}, "Indexed rootfs in 1.50s"},
      {IndexedRootfsManifest{0}, "Indexed rootfs in 0.00s"},
      {IndexedRootfsManifest{125}, "Indexed rootfs in 0.12s"},  // exact tie: half to even
      {RegisteringRootfsChunks{40}, "Publishing rootfs manifest referencing 40 file chunks"},
      {RegisteredRootfsChunks{40, 2'346, 7}, "Published rootfs manifest referencing 40 file chunks in 2.35s"},
      {ServerVersion{"v1.2.3", 1'700'000'000}, "Server v1.2.3"},
      {StepStarted{1, 2, "fetch", "bytes", 0}, "Step fetch"},
      {StepStarted{1, std::nullopt, "fetch", "bytes", 5}, "Step fetch (0/5 bytes)"},
      {StepProgress{1, 3, 5}, "Step progress 3/5"},
      {StepDone{1}, "Step done"},
      {StepFailed{1, "disk full", FailureKind::io, {step_failure_field::Attempts{3}}}, "Step failed: disk full"},
      {StepDebug{1, "k", "v"}, "Step debug k=v"},
      {BuildFilesystemSubstep{"mkfs", 10}, "Build filesystem substep mkfs in 0.01s"},
      {StepDetail{1, "retrying"}, "Step detail: retrying"},
      {codec::Unknown{11}, "Unknown progress event (wire index 11)"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.event), c.text);
}

TEST(ProgressEvent, KindNames) {
  EXPECT_EQ(event_kind(PullingImage{}), "PullingImage");
  EXPECT_EQ(event_kind(IndexedRootfsManifest{}), "IndexedRootfsManifest");
  EXPECT_EQ(event_kind(StepDetail{}), "StepDetail");
  EXPECT_EQ(event_kind(codec::Unknown{15}), "Unknown");
}

TEST(ProgressEvent, UnknownIndicesAreKeptNotRefused) {
  // 11 and 15 are gaps in the numbering, 24 is the first index past the last variant, and the last
  // value is the largest a u32 holds.
  for (std::uint32_t index : {11u, 15u, 24u, 0xFFFFFFFFu}) {
    // The message carries a slot as well, so content under an unknown index must not make the
    // decode fail.
    auto event = codec::decode_versioned_unbounded<Event>(versioned(enum_message(index, {{0, text("x")}})));
    ASSERT_TRUE(event) << index;
    EXPECT_EQ(std::get<codec::Unknown>(*event).index, index);
    EXPECT_EQ(to_string(*event), "Unknown progress event (wire index " + std::to_string(index) + ")");
  }
}

TEST(ProgressEvent, DefaultedAndOptionalFields) {
  auto registered = decode_body<Event>(enum_message(14, {{0, u64le(4)}, {1, u64le(5)}}));
  ASSERT_TRUE(registered) << registered.error().to_string();
  // Slot 2 was not sent, so new_chunks takes its default of 0.
  EXPECT_EQ(std::get<RegisteredRootfsChunks>(*registered), (RegisteredRootfsChunks{4, 5, 0}));

  auto failed = decode_body<Event>(enum_message(20, {{0, u64le(1)}, {1, text("boom")}}));
  ASSERT_TRUE(failed) << failed.error().to_string();
  // Slots 2 and 3 are missing from this message: the list reads as empty and the optional kind as
  // no value.
  EXPECT_TRUE(std::get<StepFailed>(*failed).detail.empty());
  EXPECT_FALSE(std::get<StepFailed>(*failed).failure_kind);

  // The cache reason reads as empty when absent, and prints no suffix
  // either way.
  auto indexing = decode_body<Event>(enum_message(4, {{0, u64le(9)}, {1, byte(0)}}));
  ASSERT_TRUE(indexing);
  EXPECT_EQ(to_string(*indexing), "Indexing rootfs (9 files)");

  // A failure kind this client does not know is kept, as is a detail kind.
  StepFailed rich{7, "stuck", static_cast<FailureKind>(42),
                  {step_failure_field::Attempts{3}, step_failure_field::LastErrno{-4},
                   step_failure_field::ElapsedMs{10}, step_failure_field::DeadlineMs{20},
                   step_failure_field::Device{"vda"}, step_failure_field::Vcpu{2, "busy"}, codec::Unknown{9}}};
  // Equality covers the numbers 42 and 9 too, so they must survive both encoding and decoding.
  EXPECT_EQ(round_trip(Event{rich}), Event{rich});
}

TEST(ProgressEvent, HostileInputs) {
  struct Case {
    std::string actual;
    std::string error;
  };
  // An error text starts with the path to the fault: "detail[0]::LastErrno.LastErrno" is the first
  // list element, its variant, then the field. The number in parentheses is the missing slot.
  const Case cases[] = {
      {decode_error<Event>(enum_message(0)), "::PullingImage.image: missing field image (0) for Event"},
      {decode_error<Event>(enum_message(5, {{0, Buffer(15)}})), "::StartingVm.vm_id: UUID must be 16 bytes, got 15"},
      {decode_error<Event>(enum_message(20, {{0, u64le(1)}, {1, text("r")}, {3, message_list({enum_message(1)})}})),
       "::StepFailed.detail[0]::LastErrno.LastErrno: missing field LastErrno (0) for StepFailureField"},
      {decode_error<Event>(enum_message(20, {{0, u64le(1)}, {1, text("r")},
                                              {3, message_list({enum_message(5, {{0, u32le(1)}})})}})),
       "::StepFailed.detail[0]::Vcpu.trigger: missing field trigger (1) for StepFailureField"},
      {decode_error<Event>(enum_message(10, {{0, text("i")}, {1, u64le(1)}, {2, u64le(1)}, {3, u64le(1)}})),
       "::RootfsConverted.from_cache: missing field from_cache (4) for Event"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.error);
  // An enum message needs 8 bytes before any slot, a u32 variant index and a u32 slot count. With
  // 3 bytes no variant can be read, so the error names the whole type instead of a field.
  auto whole = codec::decode_versioned_unbounded<Event>(versioned(Buffer{0, 0, 0}));
  EXPECT_EQ(whole.error().to_string(),
            "ze_rpc::ops::vm::progress::Event: codec enum message too short: needed 8 bytes, got 3");
}

TEST(ProgressEvent, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(Event{StepStarted{1, 2, "n", "u", 3}}));
  EXPECT_TRUE(ignores_extra_slot(Event{StepFailed{1, "r", FailureKind::oom, {step_failure_field::Device{"vda"}}}}));
  // Failed has no fields, so here the added slot is the only one.
  EXPECT_TRUE(ignores_extra_slot(Event{Failed{}}));
}

}  // namespace
}  // namespace ze::rpc::ops::vm::progress
