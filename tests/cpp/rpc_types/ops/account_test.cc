// Account and platform requests as the client sends them: each round-trips
// with the values the client fills in.
#include <gtest/gtest.h>

#include "rpc_types/ops/account.h"
#include "rpc_types/ops/observability.h"
#include "rpc_types/request_cases.h"

namespace ze::rpc {
namespace {

using namespace testing;

// The number in each case is the expected slot count. A table ends at its last present slot, so
// trailing absent fields cost nothing, while an absent field before a present one still takes an
// entry. For example, billing.create_token sends 2 slots, the name and an empty list; with the
// last field set it sends 5, although the fourth is absent.
TEST(Requests, AccountRequestsRoundTripWithTheClientsValues) {
  namespace billing = ops::billing;
  // Several pairs pin where the table ends. usage_summary without its last field has 4 slots,
  // since the 10 in slot 3 is the last value present, and 5 once the bucket of 3600 is given.
  // Empty text and lists count as present, which is why group.add_member with an empty last field
  // still has 3.
  const RoundTrip cases[] = {
      case_of("me", 0, ops::me::Request{}),
      case_of("group.create", 1, ops::group::create::Request{"team"}),
      case_of("group.delete", 1, ops::group::delete_::Request{"team"}),
      case_of("group.list", 0, ops::group::list::Request{}),
      case_of("group.add_member", 3, ops::group::add_member::Request{"team", "web", ""}),
      case_of("group.remove_member", 2, ops::group::remove_member::Request{"team", "web"}),
      case_of("group.list_members", 1, ops::group::list_members::Request{"team"}),
      case_of("secret.list", 0, ops::secret::list::Request{}),
      case_of("secret.delete", 1, ops::secret::delete_::Request{"API_KEY"}),
      case_of("volume.get", 1, ops::volume::get::Request{id_of(3)}),
      case_of("volume.list", 0, ops::volume::list::Request{}),
      case_of("volume.list_snapshots", 1, ops::volume::list_snapshots::Request{id_of(3)}),
      case_of("preview.create", 0, ops::preview::create::Request{}),
      case_of("preview.create forked", 2, ops::preview::create::Request{"v2", true}),
      case_of("preview.get", 1, ops::preview::get::Request{{id_of(4)}}),
      case_of("preview.promote", 1, ops::preview::promote::Request{{id_of(4)}}),
      case_of("preview.list", 0, ops::preview::list::Request{}),
      case_of("preview.stop", 1, ops::preview::stop::Request{{id_of(4)}}),
      case_of("template.list", 2, ops::template_::list::Request{"us-west-1"}),
      case_of("template.remove", 3, ops::template_::remove::Request{"web", "us-west-1", true}),
      case_of("template.set_warm", 3, ops::template_::set_warm::Request{"web", "us-west-1", false}),
      case_of("billing.status", 0, billing::status::Request{}),
      case_of("billing.get_token", 0, billing::get_token::Request{}),
      case_of("billing.list_tokens", 1, billing::list_tokens::Request{true}),
      case_of("billing.create_token", 2,
              billing::create_token::Request{"ci", {}, std::nullopt, std::nullopt, std::nullopt}),
      case_of("billing.create_token capped", 5,
              billing::create_token::Request{"ci", {}, 5000000, std::nullopt, 1800000000000}),
      case_of("billing.update_token", 6,
              billing::update_token::Request{id_of(5), std::nullopt, 1, false, std::nullopt, false}),
      case_of("billing.revoke_token", 1, billing::revoke_token::Request{id_of(5)}),
      case_of("billing.usage_events", 5, billing::usage_events::Request{id_of(5), 1, 2, "vm", 50}),
      case_of("billing.usage_summary", 4,
              billing::usage_summary::Request{std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt}),
      case_of("billing.usage_summary bucketed", 5, billing::usage_summary::Request{1, 2, "vm", 10, 3600}),
      case_of("billing.create_checkout", 2, billing::create_checkout::Request{25000000, true}),
      case_of("observability.query_logs", 3,
              ops::observability::query_logs::Request{{TraceFilter{"t", std::nullopt, std::nullopt}, {}, 100}}),
      case_of("observability.search_traces", 3,
              ops::observability::search_traces::Request{{{}, TimeWindow{1, 2}, 20}}),
      case_of("observability.trace_span_tree", 1, ops::observability::trace_span_tree::Request{"abc"}),
      case_of("region.list", 0, ops::region::list::Request{}),
      case_of("ci.github_token", 1, ops::ci::github_token::Request{"oidc"}),
  };
  // Names in the table label the cases, so a variant of the same request gets its own suffix, such
  // as "capped" or "forked".
  expect_round_trips(cases);
}

// Looks at the encoded bytes and single slots, which a round trip cannot judge: encoder and
// decoder could share a mistake and still agree.
TEST(Requests, AccountSlotTables) {
  // The payload is the version byte 02 followed by a little-endian 32-bit slot count of 0. A
  // request without fields is thus five bytes long, and so is a preview request left at its
  // defaults.
  EXPECT_EQ(to_hex(send(ops::me::Request{}).payload), "02 00 00 00 00");
  EXPECT_EQ(to_hex(send(ops::preview::create::Request{}).payload), "02 00 00 00 00");

  // Only a new name: six slots, 2 to 4 absent, the required flag last.
  const Sent update = send(
      ops::billing::update_token::Request{id_of(1), "renamed", std::nullopt, std::nullopt, std::nullopt, false});
  // The final flag is a plain bool, so it is written even when false and keeps the table at six
  // entries.
  EXPECT_EQ(update.slot_count(), 6u);
  // Slots 0 and 1 hold the id and the new name. The three between them and the flag must read as
  // absent, so that "leave unchanged" is not confused with a value.
  for (std::uint32_t i : {2u, 3u, 4u}) EXPECT_FALSE(update.slot(i)) << i;
  // False is one zero byte, not a missing slot.
  EXPECT_EQ(update.slot(5), Buffer{0});

  // A member without a DNS name sends an empty field, not an absent one.
  const Sent member = send(ops::group::add_member::Request{"team", "web", ""});
  // This must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(member.slot(2));
  EXPECT_TRUE(member.slot(2)->empty());
}

}  // namespace
}  // namespace ze::rpc
