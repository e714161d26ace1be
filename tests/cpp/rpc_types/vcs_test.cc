/*
 * Checks the snapshot, migration, capture, secret and volume enums and some of the replies that
 * carry them. A snapshot and a migration are encoded, then copies of their bytes are edited, so
 * each of those cases holds a single fault. Several types share a short name in error texts, so
 * the path in front tells one from another. The remaining tests cover optional fields, the largest
 * counter value and slots added by a newer peer.
 */
#include <gtest/gtest.h>

#include "rpc_types/ops/vm.h"
#include "rpc_types/secrets.h"
#include "rpc_types/vcs.h"
#include "rpc_types/volumes.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;

TEST(VcsMessages, StrictEnumsAndWhereTheirErrorsShow) {
  SnapshotVm snapshot;
  snapshot.id = uuid_value(1);
  snapshot.vm_id = uuid_value(2);
  snapshot.status = SnapshotVmStatus::ready;
  snapshot.memory_mib = 512;
  snapshot.created_at_millis = 9;
  // This must decode without error: it is the unchanged first item in the list whose second item
  // is broken, which is why that path says snapshots[1] and not snapshots[0].
  const Buffer good = encode_body(snapshot);
  MigrationVm migration;
  migration.phase = MigrationPhase::cutting_over;
  struct Case {
    std::string actual;
    std::string error;
  };
  const Case cases[] = {
      {decode_error<MigrationPhase>(enum_message(14)), "unknown variant index 14 for Phase"},
      {decode_error<SecretInjection>(enum_message(2)), "unknown variant index 2 for SecretInjection"},
      {decode_error<VolumeBackend>(enum_message(2)), "unknown variant index 2 for VolumeBackend"},
      {decode_error<CaptureProgress>(enum_message(2)), "unknown variant index 2 for CaptureProgress"},
      // "Status" and "Vm" are shared short names; the path tells which.
      {decode_error<ops::vm::vcs::list_snapshots::Success>(
           struct_message({{0, message_list({good, with_slot(good, 3, enum_message(3))})}})),
       "snapshots[1].status: unknown variant index 3 for Status"},
      {decode_error<ops::vm::vcs::list_snapshots::Success>(
           struct_message({{0, message_list({without_slot(good, 4)})}})),
       "snapshots[0].memory_mib: missing field memory_mib (4) for Vm"},
      {decode_error<ops::vm::vcs::get_migration::Success>(
           struct_message({{0, without_slot(encode_body(migration), 1)}})),
       "migration.vm_id: missing field vm_id (1) for Vm"},
      {decode_error<CaptureProgress>(enum_message(1, {{0, u32le(5)}})),
       "::Replicating.remaining_writes: u64: expected 8 bytes, got 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.error);

  // The unit variant reads no slot; Replicating may lack its counter.
  EXPECT_TRUE(decode_body<CaptureProgress>(enum_message(0, {{0, text("junk")}}, 4)));
  auto replicating = decode_body<CaptureProgress>(enum_message(1));
  ASSERT_TRUE(replicating);
  // Optional means the slot may be absent, not that its width is free: the counter sent as a
  // 4-byte u32 fails in the table above.
  EXPECT_FALSE(std::get<capture_progress::Replicating>(*replicating).remaining_writes);
  snapshot.capture = CaptureProgress{capture_progress::Replicating{12}};
  EXPECT_EQ(round_trip(snapshot), snapshot);
}

TEST(VcsMessages, MigrationsDecodeTheirFullRange) {
  MigrationVm migration;
  migration.migration_id = uuid_value(1);
  // The largest u64, 2^64 - 1, which a signed or narrower type on the way would change.
  migration.actual_pause_us = 18446744073709551615ull;
  migration.phase = MigrationPhase::cancelled;
  const ops::vm::vcs::get_migration::Success reply{migration};
  EXPECT_EQ(round_trip(reply), reply);
  auto none = decode_body<ops::vm::vcs::get_migration::Success>(struct_message({}));
  ASSERT_TRUE(none);
  // A message with no slots at all is a valid reply here: migration is optional, so its absence
  // decodes as no migration and not as an error.
  EXPECT_FALSE(none->migration);
  const ops::vm::vcs::migrate::Success started{uuid_value(3), MigrationPhase::planning};
  EXPECT_EQ(round_trip(started), started);
}

TEST(VcsMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(MigrationVm{uuid_value(1), uuid_value(2), uuid_value(3), uuid_value(4),
                                             MigrationPhase::committed, 1, 2, "f", 3, 4}));
  EXPECT_TRUE(ignores_extra_slot(CaptureProgress{capture_progress::Replicating{5}}));
}

}  // namespace
}  // namespace ze::rpc
