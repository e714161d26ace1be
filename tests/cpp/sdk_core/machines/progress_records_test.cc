/*
 * Checks the two translations of progress events into the flat ProgressUpdate record.
 * progress_event_to_record keeps the event's type name as the kind and spreads its values over
 * optional fields, while create_item_to_record takes an event or a template-create yield and gives
 * a snake_case kind with a readable sentence. Both are tested by tables whose rows are converted
 * and compared by kind and message; separate tests cover the fields the create stream fills and
 * its decoding of build output. Throughout, an absent field is kept distinct from one that is
 * present but zero or empty.
 */
#include "sdk_core/machines/progress_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace ze::core::machines {
namespace {

namespace ev = rpc::ops::vm::progress;
namespace tc = rpc::ops::template_::create;

// These bytes and the text below are one id, the bytes in order and grouped 4-2-2-2-6; change both
// together.
constexpr codec::Uuid kMachineId = {0x01, 0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0x7e, 0x5f,
                             0x8a, 0x9b, 0x0c, 0x1d, 0x2e, 0x3f, 0x4a, 0x5b};
constexpr const char* kMachineIdText = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// One event with its expected record. A null check means that only the kind and the message are
// compared.
struct StartRow {
  ev::Event event;
  std::string kind;
  std::string message;
  std::function<void(const ProgressUpdate&)> check;
};

// The same kind of value can land in different places: StartingVm puts its id in machine_id,
// whereas Forking puts it in the message and leaves machine_id absent.
TEST(ProgressRecords, StartAndRestoreTable) {
  const std::vector<StartRow> rows = {
      {ev::PullingImage{"ze/base:latest"}, "PullingImage", "ze/base:latest", nullptr},
      {ev::AllocatingVm{}, "AllocatingVm", "",
       [](const ProgressUpdate& u) {
         // Placement that the event does not give stays absent and does not become an empty
         // string.
         EXPECT_FALSE(u.node);
         EXPECT_FALSE(u.region);
       }},
      {ev::AllocatingVm{"n7", "us-west-1"}, "AllocatingVm", "",
       [](const ProgressUpdate& u) {
         EXPECT_EQ(u.node, "n7");
         EXPECT_EQ(u.region, "us-west-1");
       }},
      {ev::IndexingRootfsManifest{120, true, ""}, "IndexingRootfsManifest", "",
       [](const ProgressUpdate& u) {
         EXPECT_EQ(u.item_count, 120u);
         EXPECT_EQ(u.cached, true);
         EXPECT_EQ(u.cache_reason, std::optional<std::string>(""));  // present, empty
       }},
      {ev::StartingVm{kMachineId}, "StartingVm", "", [](const ProgressUpdate& u) { EXPECT_EQ(u.machine_id, kMachineIdText); }},
      {ev::Forking{kMachineId}, "Forking", kMachineIdText, [](const ProgressUpdate& u) { EXPECT_FALSE(u.machine_id); }},
      {ev::RootfsConverted{"img", 3, 4, 5, true}, "RootfsConverted", "img",
       [](const ProgressUpdate& u) {
         EXPECT_EQ(u.file_count, 3u);
         EXPECT_EQ(u.total_bytes, 5u);
         EXPECT_EQ(u.from_cache, true);
         // from_cache and cached are separate fields, so setting one must not set the other.
         EXPECT_FALSE(u.cached);
       }},
      {ev::IndexedRootfsManifest{1234}, "IndexedRootfsManifest", "",
       [](const ProgressUpdate& u) { EXPECT_EQ(u.elapsed_ms, 1234u); }},
      {ev::RegisteredRootfsChunks{9, 10, 0}, "RegisteredRootfsChunks", "",
       [](const ProgressUpdate& u) {
         EXPECT_EQ(u.item_count, 9u);
         EXPECT_EQ(u.new_chunks, std::optional<std::uint64_t>(0));  // 0, not absent
       }},
      {ev::ServerVersion{"v1", std::nullopt}, "ServerVersion", "v1",
       [](const ProgressUpdate& u) { EXPECT_FALSE(u.committed_at); }},
      {ev::StepStarted{4, std::nullopt, "fetch", "MiB", 0}, "StepStarted", "fetch",
       [](const ProgressUpdate& u) {
         EXPECT_EQ(u.step_id, 4u);
         EXPECT_EQ(u.total, std::optional<std::uint64_t>(0));  // present at 0
         // A started step has no done count here, unlike in the create stream, where it starts at
         // 0.
         EXPECT_FALSE(u.done);
       }},
      {ev::StepDebug{2, "k", "v"}, "StepDebug", "k=v", [](const ProgressUpdate& u) { EXPECT_EQ(u.step_id, 2u); }},
      {ev::BuildFilesystemSubstep{"mkfs", 7}, "BuildFilesystemSubstep", "mkfs",
       [](const ProgressUpdate& u) {
         EXPECT_EQ(u.elapsed_ms, 7u);
         // The 7 is a duration; a substep carries no step id.
         EXPECT_FALSE(u.step_id);
       }},
      {codec::Unknown{11}, "Unknown", "11", nullptr},
      {codec::Unknown{99}, "Unknown", "99", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const ProgressUpdate u = progress_event_to_record(row.event);
    EXPECT_EQ(u.kind, row.kind);
    EXPECT_EQ(u.message, row.message);
    if (row.check) row.check(u);
  }
}

// The item is either a progress event or a yield of the create stream, and both go through the
// same conversion.
struct CreateRow {
  CreateItem item;
  std::string kind;
  std::string message;
};

// The sentences adapt to what is present: node alone reads "on n7", region alone "in eu", both "on
// n7 (eu)". A step total of 0 drops the count, while 8 gives "(0/8 MiB)". A phase value without a
// name reads "unknown" instead of failing.
TEST(ProgressRecords, CreateStreamTable) {
  const std::vector<CreateRow> rows = {
      {ev::Event(ev::AllocatingVm{}), "allocating_vm", "Allocating VM"},
      {ev::Event(ev::AllocatingVm{"n7", std::nullopt}), "allocating_vm", "Allocating VM on n7"},
      {ev::Event(ev::AllocatingVm{std::nullopt, "eu"}), "allocating_vm", "Allocating VM in eu"},
      {ev::Event(ev::AllocatingVm{"n7", "eu"}), "allocating_vm", "Allocating VM on n7 (eu)"},
      {ev::Event(ev::IndexingRootfsManifest{120, true, ""}), "indexing_rootfs", "Reusing rootfs index (120 files)"},
      {ev::Event(ev::IndexingRootfsManifest{3, false, "cold"}), "indexing_rootfs", "Indexing rootfs (3 files: cold)"},
      // Just under 3 MiB reads as 2 MB: whole MiB, truncated.
      {ev::Event(ev::RootfsConverted{"img", 1, 2, 3145727, false}), "rootfs_converted",
       "Converted img (1 files, 2 blocks, 2 MB)"},
      {ev::Event(ev::IndexedRootfsManifest{1234}), "indexed_rootfs", "Indexed rootfs in 1.23s"},
      {ev::Event(ev::RegisteringRootfsChunks{5}), "publishing_rootfs",
       "Publishing rootfs manifest referencing 5 file chunks"},
      {ev::Event(ev::StepStarted{1, std::nullopt, "fetch", "MiB", 0}), "step_started", "Step fetch"},
      {ev::Event(ev::StepStarted{1, std::nullopt, "fetch", "MiB", 8}), "step_started", "Step fetch (0/8 MiB)"},
      {ev::Event(ev::Forking{kMachineId}), "forking", std::string("Forking snapshot ") + kMachineIdText},
      {ev::Event(codec::Unknown{11}), "unknown", "Unknown progress event (wire index 11)"},
      {tc::Yield(tc::Phase{rpc::TemplatePhase::building}), "phase", "building"},
      {tc::Yield(tc::Phase{static_cast<rpc::TemplatePhase>(42)}), "phase", "unknown"},
      {tc::Yield(tc::Graph{}), "graph", "build graph updated"},
  };
  for (const auto& row : rows) {
    // Kinds repeat in this table, so the message is what identifies a failing row.
    SCOPED_TRACE(row.message);
    const ProgressUpdate u = create_item_to_record(row.item);
    EXPECT_EQ(u.kind, row.kind);
    EXPECT_EQ(u.message, row.message);
  }
}

TEST(ProgressRecords, CreateStreamFillsOnlyStepsAndPlacement) {
  ProgressUpdate started = create_item_to_record(ev::Event(ev::StepStarted{3, std::nullopt, "x", "", 9}));
  EXPECT_EQ(started.step_id, 3u);
  // The event carries no done count; the conversion supplies 0 so that it pairs with the total of
  // 9.
  EXPECT_EQ(started.done, std::optional<std::uint64_t>(0));
  EXPECT_EQ(started.total, 9u);
  // The create stream leaves the machine id out of its field, even for an event that carries one.
  ProgressUpdate running = create_item_to_record(ev::Event(ev::Running{kMachineId}));
  EXPECT_FALSE(running.machine_id);
  ProgressUpdate converted = create_item_to_record(ev::Event(ev::RootfsConverted{"i", 1, 1, 1, true}));
  // The file count appears only in the message text for this stream, as the table's "1 files"
  // shows.
  EXPECT_FALSE(converted.file_count);
  EXPECT_FALSE(converted.from_cache);
}

TEST(ProgressRecords, BuildOutputIsDecodedLossily) {
  tc::Output output;
  // 0xFF cannot occur in UTF-8, so it alone is replaced and its neighbours are kept.
  output.stdout_ = {'o', 'k', 0xFF, '!'};
  output.stderr_ = {0xE2, 0x82, 'x'};  // a truncated three-byte sequence
  const ProgressUpdate u = create_item_to_record(tc::Yield(output));
  EXPECT_EQ(u.kind, "output");
  EXPECT_EQ(u.message, "build output");
  // EF BF BD is U+FFFD, the replacement character, in UTF-8.
  EXPECT_EQ(u.stdout_text, "ok\xEF\xBF\xBD!");
  // The two bytes of the broken sequence give one replacement character, not two, and the x that
  // broke it off survives. The x also ends the hex escape in this literal; a following hex digit
  // would be read as part of it.
  EXPECT_EQ(u.stderr_text, "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace ze::core::machines
