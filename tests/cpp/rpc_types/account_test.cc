/*
 * Checks how account, secret, group, region, preview, volume and token messages behave as values
 * on the wire. Messages built in C++ are sent through round_trip and must come back equal, while
 * damaged or partial ones are put together slot by slot and must fail with an exact error text.
 * Those texts give the path to the bad field first, so they also pin how nested errors are
 * reported. The remaining cases cover slots that may be missing and slots that a reader does not
 * know.
 */
#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_types/account.h"
#include "rpc_types/groups.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/previews.h"
#include "rpc_types/region.h"
#include "rpc_types/secrets.h"
#include "rpc_types/vcs.h"
#include "rpc_types/volumes.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;

TEST(AccountMessages, MeWithoutAUserDecodes) {
  // A message with no slots at all is valid here, because user is the only field and is optional.
  auto none = decode_body<ops::me::Success>(struct_message({}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->user);
  // Optional fields are mixed on purpose of coverage: display_name and avatar_url are empty
  // between fields that are set, so a value that slid into a neighbouring slot would break the
  // equality.
  const ops::me::Success me{User{uuid_value(1), "ada", std::nullopt, "ada@example.com", std::nullopt, 5, 6, false}};
  EXPECT_EQ(round_trip(me), me);
  // The inner User has only slot 0. Several required slots are missing, and the error names the
  // first of them, username in slot 1, with the outer field's name in front.
  EXPECT_EQ(decode_error<ops::me::Success>(struct_message({{0, struct_message({{0, uuid(1)}})}})),
            "user.username: missing field username (1) for User");
}

TEST(AccountMessages, EnumTexts) {
  EXPECT_EQ(to_string(SecretInjection::env), "env");
  EXPECT_EQ(to_string(SecretInjection::file), "file");
  EXPECT_EQ(to_string(SnapshotVmStatus::capturing), "capturing");
  EXPECT_EQ(to_string(SnapshotVmStatus::ready), "ready");
  EXPECT_EQ(to_string(SnapshotVmStatus::failed), "failed");
  // The position in this array is the wire index, from planning at 0 to cancelled at 13. A phase
  // added to the enum needs its text at the matching position and a higher loop bound.
  const char* const phases[] = {"planning",       "capturing_source", "source_captured", "preparing_target",
                                "restoring_target", "target_ready",   "draining_source", "cutting_over",
                                "vm_resumed",     "committed",        "cleaning_up",     "completed",
                                "failed",         "cancelled"};
  for (std::uint32_t i = 0; i < 14; ++i) {
    auto phase = decode_body<MigrationPhase>(enum_message(i));
    // Stops before the dereference below; the index in the message tells which phase failed to
    // decode.
    ASSERT_TRUE(phase) << i;
    EXPECT_EQ(to_string(*phase), phases[i]);
  }
}

TEST(AccountMessages, SecretsGroupsAndFlags) {
  ops::secret::set::Success first{UserSecret{"DB_URL", 1, 1}, std::nullopt};
  EXPECT_EQ(round_trip(first), first);
  // The three counts are 3, 1 and 2, all different, so two swapped slots could not go unnoticed.
  ops::secret::set::Success rotated{UserSecret{"DB_URL", 1, 2}, Rotation{3, 1, 2, {}, {}}};
  EXPECT_EQ(round_trip(rotated), rotated);
  // Both lists of an empty Rotation have no items, yet taking slot 4 away is an error: an empty
  // list and a missing one are not the same for a required field.
  EXPECT_EQ(decode_error<Rotation>(without_slot(encode_body(Rotation{}), 4)),
            "failed_regions: missing field failed_regions (4) for Rotation");
  const ops::vm::secrets::list::Success secrets{{Secret{uuid_value(1), "TOKEN", SecretInjection::file, 1, 2}}};
  EXPECT_EQ(round_trip(secrets), secrets);

  const GroupMember member{uuid_value(1), uuid_value(2), "web", "fd00::2"};
  // One message leaves slot 1 out and the other writes it as a zero byte. They must decode to
  // equal values, so a reader cannot tell a sender that omits the flag from one that says false.
  const Buffer flagless = struct_message({{0, encode_body(member)}});
  const Buffer flag_false = struct_message({{0, encode_body(member)}, {1, byte(0)}});
  auto a = decode_body<ops::group::add_member::Success>(flagless);
  auto b = decode_body<ops::group::add_member::Success>(flag_false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->attaches_on_next_start);
  // The -5 shows that vxlan_vni is carried as a signed number; nothing at this level limits it to
  // positive values.
  const ops::group::list::Success groups{{Group{uuid_value(1), "lab", uuid_value(9), -5, "fd00:1::/64"}}};
  EXPECT_EQ(round_trip(groups), groups);
}

TEST(AccountMessages, RegionSlugsAreValidated) {
  Region region;
  region.id = uuid_value(1);
  // The slug is a parsed region and not a plain string, so it is made by region_parse, whose
  // result is dereferenced here.
  region.slug = *codec::region_parse("eu-central-2");
  region.display_name = "Frankfurt";
  region.status = "active";
  const ops::region::list::Success regions{{region}};
  EXPECT_EQ(round_trip(regions), regions);
  // Takes a good region and replaces slot 1 with a text that is no valid slug. Decoding itself
  // rejects it, and the path regions[0].slug shows the list position. The error speaks of variant
  // index 0 although the slot holds text.
  EXPECT_EQ(decode_error<ops::region::list::Success>(
                struct_message({{0, message_list({with_slot(encode_body(region), 1, text("US-West-1"))})}})),
            "regions[0].slug: unknown variant index 0 for Region");
}

TEST(AccountMessages, PreviewsAndVolumes) {
  const types::resource::preview::Detail detail{uuid_value(1), "web:abc", "ready", 5, {{"web", "healthy"}}};
  EXPECT_EQ(round_trip(detail), detail);
  const ops::preview::list::Success previews{{Preview{uuid_value(2), "web:def", "starting", 6, 3, 1}}};
  EXPECT_EQ(round_trip(previews), previews);
  // The size, 2 to the 34th or 17179869184, does not fit in 32 bits, so a narrower field would
  // lose it. The ull suffix is needed because shifting a 32-bit int by 34 is undefined.
  const ops::volume::list::Success volumes{{Volume{uuid_value(1), "data", std::nullopt, "2026-01-01T00:00:00Z",
                                                   1ull << 34, 1, 2}}};
  EXPECT_EQ(round_trip(volumes), volumes);
  // The manifest timestamp is an ordinary string on the wire, so "t" passes as well as a real time
  // would.
  const ops::volume::list_snapshots::Success snapshots{{Snapshot{uuid_value(3), uuid_value(1), "nightly", "t", 4}}};
  EXPECT_EQ(round_trip(snapshots), snapshots);
  const ops::ci::github_token::Success token{"ghs_x", "2026-01-01T01:00:00Z", 42, "owner/repo"};
  EXPECT_EQ(round_trip(token), token);
}

TEST(AccountMessages, NewerPeersMayAddSlots) {
  // A sender built later may append slots, and a reader must skip them and not fail. The messages
  // chosen include nested structs, filled lists and a flag that is not at its default.
  EXPECT_TRUE(ignores_extra_slot(ops::me::Success{User{uuid_value(1), "u", "U", std::nullopt, "https://a/p", 1, 2, true}}));
  EXPECT_TRUE(ignores_extra_slot(ops::secret::set::Success{UserSecret{"n", 1, 2}, Rotation{1, 2, 3, {"vm"}, {"r"}}}));
  EXPECT_TRUE(ignores_extra_slot(ops::group::add_member::Success{GroupMember{uuid_value(1), uuid_value(2), "d", "a"}, true}));
  EXPECT_TRUE(ignores_extra_slot(ops::ci::github_token::Success{"t", "e", 1, "o/r"}));
}

}  // namespace
}  // namespace ze::rpc
