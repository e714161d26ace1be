#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_types/account.h"
#include "rpc_types/groups.h"
#include "rpc_types/previews.h"
#include "rpc_types/region.h"
#include "rpc_types/secrets.h"
#include "rpc_types/vcs.h"
#include "rpc_types/volumes.h"
#include "support/schema_rows.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;

constexpr std::string_view kLayout = R"(
ze_rpc::User | struct User fields
  | id 0 uuid required
  | username 1 string required
  | display_name 2 string optional
  | email 3 string optional
  | avatar_url 4 string optional
  | created_at 5 i64 required
  | username_changed_at 6 i64 optional
  | is_admin 7 bool required
ze_rpc::ops::me::Success | struct Success fields
  | user 0 ze_rpc::User optional

ze_rpc::UserSecret | struct UserSecret fields
  | name 0 string required
  | created_at 1 i64 required
  | updated_at 2 i64 required
ze_rpc::Rotation | struct Rotation fields
  | vms_updated 0 u32 required
  | files_refreshed 1 u32 required
  | pending_next_boot 2 u32 required
  | failed_vms 3 list<string> required
  | failed_regions 4 list<string> required
ze_rpc::Secret | struct Secret fields
  | id 0 uuid required
  | name 1 string required
  | inject_as 2 ze_rpc::SecretInjection required
  | created_at 3 i64 required
  | updated_at 4 i64 required
ze_rpc::SecretInjection | enum SecretInjection strict
  | variant Env 0
  | variant File 1
ze_rpc::ops::secret::set::Success | struct Success fields
  | secret 0 ze_rpc::UserSecret required
  | rotation 1 ze_rpc::Rotation optional
ze_rpc::ops::secret::list::Success | struct Success fields
  | secrets 0 list<ze_rpc::UserSecret> required
ze_rpc::ops::vm::secrets::list::Success | struct Success fields
  | secrets 0 list<ze_rpc::Secret> required

ze_rpc::Group | struct Group fields
  | id 0 uuid required
  | slug 1 string required
  | owner_id 2 uuid required
  | vxlan_vni 3 i32 required
  | ula_prefix 4 string required
ze_rpc::GroupMember | struct GroupMember fields
  | group_id 0 uuid required
  | vm_id 1 uuid required
  | dns_name 2 string required
  | ula_addr 3 string required
ze_rpc::ops::group::create::Success | struct Success fields
  | group 0 ze_rpc::Group required
ze_rpc::ops::group::list::Success | struct Success fields
  | groups 0 list<ze_rpc::Group> required
ze_rpc::ops::group::add_member::Success | struct Success fields
  | member 0 ze_rpc::GroupMember required
  | attaches_on_next_start 1 bool default=false
ze_rpc::ops::group::list_members::Success | struct Success fields
  | members 0 list<ze_rpc::GroupMember> required

ze_rpc::Preview | struct Preview fields
  | id 0 uuid required
  | image_tag 1 string required
  | status 2 string required
  | created_at 3 i64 required
  | service_count 4 u32 required
  | healthy_count 5 u32 required
ze_rpc::types::resource::preview::Detail | struct Detail fields
  | id 0 uuid required
  | image_tag 1 string required
  | status 2 string required
  | created_at 3 i64 required
  | services 4 list<ze_rpc::Service> required
ze_rpc::Service | struct Service fields
  | service_name 0 string required
  | status 1 string required
ze_rpc::ops::preview::list::Success | struct Success fields
  | previews 0 list<ze_rpc::Preview> required

ze_rpc::Volume | struct Volume fields
  | id 0 uuid required
  | name 1 string required
  | vm_id 2 uuid optional
  | current_manifest_timestamp 3 string optional
  | size_bytes 4 u64 required
  | created_at 5 i64 required
  | updated_at 6 i64 required
ze_rpc::Snapshot | struct Snapshot fields
  | id 0 uuid required
  | volume_id 1 uuid required
  | name 2 string required
  | manifest_timestamp 3 string required
  | created_at 4 i64 required
# Only the two wire indices are fixed; the names are ours.
ze_rpc::VolumeBackend | enum VolumeBackend strict
  | variant Local 0
  | variant Network 1
ze_rpc::ops::volume::get::Success | struct Success fields
  | volume 0 ze_rpc::Volume required
ze_rpc::ops::volume::list::Success | struct Success fields
  | volumes 0 list<ze_rpc::Volume> required
ze_rpc::ops::volume::list_snapshots::Success | struct Success fields
  | snapshots 0 list<ze_rpc::Snapshot> required

ze_rpc::Region | struct Region fields
  | id 0 uuid required
  | slug 1 region required
  | display_name 2 string required
  | status 3 string required
ze_rpc::ops::region::list::Success | struct Success fields
  | regions 0 list<ze_rpc::Region> required

ze_rpc::vcs::migration::Vm | struct Vm fields
  | migration_id 0 uuid required
  | vm_id 1 uuid required
  | source_node_id 2 uuid required
  | target_node_id 3 uuid required
  | phase 4 ze_rpc::vcs::migration::Phase required
  | actual_pause_us 5 u64 optional
  | bytes_transferred 6 u64 optional
  | failure_reason 7 string optional
  | created_at 8 i64 required
  | blackout_us 9 u64 optional
ze_rpc::vcs::migration::Phase | enum Phase strict
  | variant Planning 0
  | variant CapturingSource 1
  | variant SourceCaptured 2
  | variant PreparingTarget 3
  | variant RestoringTarget 4
  | variant TargetReady 5
  | variant DrainingSource 6
  | variant CuttingOver 7
  | variant VmResumed 8
  | variant Committed 9
  | variant CleaningUp 10
  | variant Completed 11
  | variant Failed 12
  | variant Cancelled 13
ze_rpc::ops::vm::vcs::migrate::Success | struct Success fields
  | migration_id 0 uuid required
  | phase 1 ze_rpc::vcs::migration::Phase required
ze_rpc::ops::vm::vcs::get_migration::Success | struct Success fields
  | migration 0 ze_rpc::vcs::migration::Vm optional
ze_rpc::vcs::snapshot::Vm | struct Vm fields
  | id 0 uuid required
  | vm_id 1 uuid required
  | parent_id 2 uuid optional
  | status 3 ze_rpc::vcs::snapshot::Status required
  | memory_mib 4 u32 required
  | manifest_key 5 string optional
  | created_at_millis 6 i64 required
  | capture 7 ze_rpc::CaptureProgress optional
ze_rpc::vcs::snapshot::Status | enum Status strict
  | variant Capturing 0
  | variant Ready 1
  | variant Failed 2
# The unit variant's name is ours; only its wire index is fixed.
ze_rpc::CaptureProgress | enum CaptureProgress strict
  | variant Pending 0
  | variant Replicating 1
  | Replicating.remaining_writes 0 u64 optional
ze_rpc::ops::vm::vcs::list_snapshots::Success | struct Success fields
  | snapshots 0 list<ze_rpc::vcs::snapshot::Vm> required

ze_rpc::ops::ci::github_token::Success | struct Success fields
  | token 0 string required
  | expires_at 1 string required
  | installation_id 2 u64 required
  | repository 3 string required
)";

TEST(AccountMessages, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  registry.type_ref<ops::me::Success>();
  registry.type_ref<ops::secret::set::Success>();
  registry.type_ref<ops::secret::list::Success>();
  registry.type_ref<ops::vm::secrets::list::Success>();
  registry.type_ref<ops::group::create::Success>();
  registry.type_ref<ops::group::list::Success>();
  registry.type_ref<ops::group::add_member::Success>();
  registry.type_ref<ops::group::list_members::Success>();
  registry.type_ref<ops::preview::list::Success>();
  registry.type_ref<types::resource::preview::Detail>();
  registry.type_ref<ops::volume::get::Success>();
  registry.type_ref<ops::volume::list::Success>();
  registry.type_ref<ops::volume::list_snapshots::Success>();
  registry.type_ref<VolumeBackend>();
  registry.type_ref<ops::region::list::Success>();
  registry.type_ref<ops::vm::vcs::migrate::Success>();
  registry.type_ref<ops::vm::vcs::get_migration::Success>();
  registry.type_ref<ops::vm::vcs::list_snapshots::Success>();
  registry.type_ref<ops::ci::github_token::Success>();
  for (const auto& difference : layout_differences(registry, parse_layout_table(kLayout), {})) {
    ADD_FAILURE() << difference;
  }
}

TEST(AccountMessages, MeWithoutAUserDecodes) {
  auto none = decode_body<ops::me::Success>(struct_message({}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->user);
  const ops::me::Success me{User{uuid_value(1), "ada", std::nullopt, "ada@example.com", std::nullopt, 5, 6, false}};
  EXPECT_EQ(round_trip(me), me);
  EXPECT_EQ(decode_error<ops::me::Success>(struct_message({{0, struct_message({{0, uuid(1)}})}})),
            "user.username: missing field username (1) for User");
}

TEST(AccountMessages, EnumTexts) {
  EXPECT_EQ(to_string(SecretInjection::env), "env");
  EXPECT_EQ(to_string(SecretInjection::file), "file");
  EXPECT_EQ(to_string(SnapshotVmStatus::capturing), "capturing");
  EXPECT_EQ(to_string(SnapshotVmStatus::ready), "ready");
  EXPECT_EQ(to_string(SnapshotVmStatus::failed), "failed");
  const char* const phases[] = {"planning",       "capturing_source", "source_captured", "preparing_target",
                                "restoring_target", "target_ready",   "draining_source", "cutting_over",
                                "vm_resumed",     "committed",        "cleaning_up",     "completed",
                                "failed",         "cancelled"};
  for (std::uint32_t i = 0; i < 14; ++i) {
    auto phase = decode_body<MigrationPhase>(enum_message(i));
    ASSERT_TRUE(phase) << i;
    EXPECT_EQ(to_string(*phase), phases[i]);
  }
}

TEST(AccountMessages, StrictEnumsAndWhereTheirErrorsShow) {
  SnapshotVm snapshot;
  snapshot.id = uuid_value(1);
  snapshot.vm_id = uuid_value(2);
  snapshot.status = SnapshotVmStatus::ready;
  snapshot.memory_mib = 512;
  snapshot.created_at_millis = 9;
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
  EXPECT_FALSE(std::get<capture_progress::Replicating>(*replicating).remaining_writes);
  snapshot.capture = CaptureProgress{capture_progress::Replicating{12}};
  EXPECT_EQ(round_trip(snapshot), snapshot);
}

TEST(AccountMessages, MigrationsDecodeTheirFullRange) {
  MigrationVm migration;
  migration.migration_id = uuid_value(1);
  migration.actual_pause_us = 18446744073709551615ull;
  migration.phase = MigrationPhase::cancelled;
  const ops::vm::vcs::get_migration::Success reply{migration};
  EXPECT_EQ(round_trip(reply), reply);
  auto none = decode_body<ops::vm::vcs::get_migration::Success>(struct_message({}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->migration);
  const ops::vm::vcs::migrate::Success started{uuid_value(3), MigrationPhase::planning};
  EXPECT_EQ(round_trip(started), started);
}

TEST(AccountMessages, SecretsGroupsAndFlags) {
  ops::secret::set::Success first{UserSecret{"DB_URL", 1, 1}, std::nullopt};
  EXPECT_EQ(round_trip(first), first);
  ops::secret::set::Success rotated{UserSecret{"DB_URL", 1, 2}, Rotation{3, 1, 2, {}, {}}};
  EXPECT_EQ(round_trip(rotated), rotated);
  EXPECT_EQ(decode_error<Rotation>(without_slot(encode_body(Rotation{}), 4)),
            "failed_regions: missing field failed_regions (4) for Rotation");
  const ops::vm::secrets::list::Success secrets{{Secret{uuid_value(1), "TOKEN", SecretInjection::file, 1, 2}}};
  EXPECT_EQ(round_trip(secrets), secrets);

  const GroupMember member{uuid_value(1), uuid_value(2), "web", "fd00::2"};
  const Buffer flagless = struct_message({{0, encode_body(member)}});
  const Buffer flag_false = struct_message({{0, encode_body(member)}, {1, byte(0)}});
  auto a = decode_body<ops::group::add_member::Success>(flagless);
  auto b = decode_body<ops::group::add_member::Success>(flag_false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->attaches_on_next_start);
  const ops::group::list::Success groups{{Group{uuid_value(1), "lab", uuid_value(9), -5, "fd00:1::/64"}}};
  EXPECT_EQ(round_trip(groups), groups);
}

TEST(AccountMessages, RegionSlugsAreValidated) {
  Region region;
  region.id = uuid_value(1);
  region.slug = *codec::region_parse("eu-central-2");
  region.display_name = "Frankfurt";
  region.status = "active";
  const ops::region::list::Success regions{{region}};
  EXPECT_EQ(round_trip(regions), regions);
  EXPECT_EQ(decode_error<ops::region::list::Success>(
                struct_message({{0, message_list({with_slot(encode_body(region), 1, text("US-West-1"))})}})),
            "regions[0].slug: unknown variant index 0 for Region");
}

TEST(AccountMessages, PreviewsAndVolumes) {
  const types::resource::preview::Detail detail{uuid_value(1), "web:abc", "ready", 5, {{"web", "healthy"}}};
  EXPECT_EQ(round_trip(detail), detail);
  const ops::preview::list::Success previews{{Preview{uuid_value(2), "web:def", "starting", 6, 3, 1}}};
  EXPECT_EQ(round_trip(previews), previews);
  const ops::volume::list::Success volumes{{Volume{uuid_value(1), "data", std::nullopt, "2026-01-01T00:00:00Z",
                                                   1ull << 34, 1, 2}}};
  EXPECT_EQ(round_trip(volumes), volumes);
  const ops::volume::list_snapshots::Success snapshots{{Snapshot{uuid_value(3), uuid_value(1), "nightly", "t", 4}}};
  EXPECT_EQ(round_trip(snapshots), snapshots);
  const ops::ci::github_token::Success token{"ghs_x", "2026-01-01T01:00:00Z", 42, "owner/repo"};
  EXPECT_EQ(round_trip(token), token);
}

TEST(AccountMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(ops::me::Success{User{uuid_value(1), "u", "U", std::nullopt, "https://a/p", 1, 2, true}}));
  EXPECT_TRUE(ignores_extra_slot(ops::secret::set::Success{UserSecret{"n", 1, 2}, Rotation{1, 2, 3, {"vm"}, {"r"}}}));
  EXPECT_TRUE(ignores_extra_slot(ops::group::add_member::Success{GroupMember{uuid_value(1), uuid_value(2), "d", "a"}, true}));
  EXPECT_TRUE(ignores_extra_slot(MigrationVm{uuid_value(1), uuid_value(2), uuid_value(3), uuid_value(4),
                                             MigrationPhase::committed, 1, 2, "f", 3, 4}));
  EXPECT_TRUE(ignores_extra_slot(CaptureProgress{capture_progress::Replicating{5}}));
  EXPECT_TRUE(ignores_extra_slot(ops::ci::github_token::Success{"t", "e", 1, "o/r"}));
}

}  // namespace
}  // namespace ze::rpc
