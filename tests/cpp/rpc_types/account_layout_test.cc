/*
 * Holds the account-side wire layout as a text table and checks the C++ message types against it.
 * The test registers the outermost types with a schema registry, parses the table, and reports
 * each difference between the two as its own failure. A change to a slot number, type or presence
 * rule in a message therefore has to be made in the table as well, which makes a wire change a
 * deliberate step.
 */
#include <gtest/gtest.h>

#include "rpc_types/account.h"
#include "rpc_types/declared_names.h"
#include "rpc_types/groups.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/previews.h"
#include "rpc_types/region.h"
#include "rpc_types/secrets.h"
#include "rpc_types/vcs.h"
#include "rpc_types/volumes.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {

// A block opens with a type's full path, its kind and its short name, and the indented rows give a
// field's name, slot, type and presence, or a variant and its wire index. Full paths are needed
// because short names repeat: both vcs::migration and vcs::snapshot have a Vm, and each operation
// has a Success. A field inside a variant is written with the variant's name in front, as in
// Replicating.remaining_writes, and its slots start again at 0. With default=false a message may
// leave the slot out and reads as false, while a required slot must be there even for an empty
// list.
const std::string_view kAccountLayout = R"(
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

}  // namespace ze::rpc::testing

namespace ze::rpc {
namespace {

using namespace ze::test;

// The check works on the described types alone: no message is encoded or decoded here, so values
// and error texts need tests of their own.
TEST(AccountMessages, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  // Only outer types are named. User has a block in the table but no line here, because it is
  // reached as the type of a field of this Success; the same goes for the other nested types. A
  // new operation needs its own line, or its layout is not compared through this test.
  registry.type_ref<ops::me::Success>();
  // Brings in both UserSecret and Rotation; the optional presence of rotation does not keep its
  // type out of the layout.
  registry.type_ref<ops::secret::set::Success>();
  registry.type_ref<ops::secret::list::Success>();
  // Secret here is a different type from the UserSecret of the two operations above: it has an id
  // and an inject_as, and this is the line that leads to SecretInjection.
  registry.type_ref<ops::vm::secrets::list::Success>();
  registry.type_ref<ops::group::create::Success>();
  registry.type_ref<ops::group::list::Success>();
  registry.type_ref<ops::group::add_member::Success>();
  registry.type_ref<ops::group::list_members::Success>();
  registry.type_ref<ops::preview::list::Success>();
  // No Success in the table carries this Detail, so it is registered by itself. It is also the
  // only way to Service, since the Preview in the list has just the two counts.
  registry.type_ref<types::resource::preview::Detail>();
  registry.type_ref<ops::volume::get::Success>();
  registry.type_ref<ops::volume::list::Success>();
  registry.type_ref<ops::volume::list_snapshots::Success>();
  // No field in the table has this type, so without this line nothing would lead to the enum and
  // its two indices would go unchecked.
  registry.type_ref<VolumeBackend>();
  registry.type_ref<ops::region::list::Success>();
  // Phase is reached from here and again through the migration of get_migration. The table has one
  // block for it, so both uses are held to the same fourteen indices, 0 to 13.
  registry.type_ref<ops::vm::vcs::migrate::Success>();
  registry.type_ref<ops::vm::vcs::get_migration::Success>();
  // Leads two steps down: the snapshot Vm, then its Status and CaptureProgress. The latter is the
  // one enum in the table with a variant that carries a field.
  registry.type_ref<ops::vm::vcs::list_snapshots::Success>();
  registry.type_ref<ops::ci::github_token::Success>();
  // The loop body runs once per difference, so a layout that agrees with the table gives an empty
  // list and the test passes without any further assertion.
  for (const auto& difference : layout_differences(registry, parse_layout_table(testing::kAccountLayout), {})) {
    // ADD_FAILURE does not stop the test, so one run lists all the differences instead of just the
    // first.
    ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace ze::rpc
