/*
 * Checks the wire form of API keys, their scopes and the replies that carry them. One helper
 * builds a sample key; the tests send it through encoding and decoding, or replace single slots in
 * the encoded bytes and compare the exact error text. Those texts carry the path to the bad field,
 * so they also fix the order in which fields are decoded.
 */
#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_types/keys.h"
#include "rpc_types/ops/account.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;
using codec::fixtures::to_hex;

// The two scopes differ on purpose: one has no resource ids and the other has one, so each round
// trip covers both forms of the optional list. Children are not linked back to this key; a test
// that needs parent_id sets it itself.
Token key(std::uint8_t id, std::string name, std::vector<Token> children = {}) {
  Token t;
  t.id = uuid_value(id);
  t.name = std::move(name);
  t.spent_microcredits = 5;
  t.scopes = {Scope{"vm", {"*"}, std::nullopt}, Scope{"volume", {"read", "write"}, {{uuid_value(9)}}}};
  t.created_at = 1'700'000'000'000;
  t.child_tokens = std::move(children);
  return t;
}

TEST(KeyMessages, KeyTreesDecodeWithEveryDescendant) {
  Token grandchild = key(3, "ci-job");
  grandchild.parent_id = uuid_value(2);
  grandchild.disabled_at = 42;
  // The grandchild is copied into the child here, so its fields must be set before this line; the
  // same holds for the child and the root.
  Token child = key(2, "ci", {grandchild});
  child.parent_id = uuid_value(1);
  child.revoked_at = 7;
  const ops::billing::list_tokens::Success listing{{key(1, "root", {child}), key(4, "other")}};
  const auto back = round_trip(listing);
  EXPECT_EQ(back, listing);
  EXPECT_EQ(back.tokens[0].child_tokens[0].child_tokens[0].name, "ci-job");

  // A malformed grandchild fails the whole reply.
  Buffer bad_grandchild = with_slot(encode_body(grandchild), 1, Buffer{0xFF});
  // Slot 12 holds the child keys and slot 1 the name. The damage has to be carried upwards level
  // by level, because each parent's bytes contain those of its children. The byte 0xFF cannot
  // occur in valid UTF-8.
  Buffer bad_child = with_slot(encode_body(child), 12, message_list({bad_grandchild}));
  Buffer bad_root = with_slot(encode_body(key(1, "root")), 12, message_list({bad_child}));
  EXPECT_EQ(decode_error<ops::billing::list_tokens::Success>(struct_message({{0, message_list({bad_root})}})),
            "tokens[0].child_tokens[0].child_tokens[0].name: String is not valid UTF-8");
}

// Decoding follows the order of declaration while writing follows slot numbers, and the two differ
// for these fields. Swapping the declarations would change which error a peer's bad message
// reports.
TEST(KeyMessages, TokenReportsParentIdBeforeDisabledAt) {
  // Both 14 and 13 are the wrong size; 14 is declared (and decoded) first.
  Buffer both = with_slot(with_slot(encode_body(key(1, "k")), 13, Buffer(3)), 14, Buffer(3));
  EXPECT_EQ(decode_error<Token>(both), "parent_id: UUID must be 16 bytes, got 3");
  // With slot 13 alone damaged its own error appears, which proves that the result above came from
  // the order and not from 13 being accepted.
  EXPECT_EQ(decode_error<Token>(with_slot(encode_body(key(1, "k")), 13, Buffer(3))),
            "disabled_at: i64: expected 8 bytes, got 3");
  // Written in ascending wire index all the same.
  Token t = key(1, "k");
  t.parent_id = uuid_value(2);
  t.disabled_at = 9;
  Buffer body = encode_body(t);
  // A body starts with a 4-byte slot count, followed by 8-byte entries that begin with the slot's
  // offset. Entry 13 is thus at 4 + 8 * 13 = 108, and entry 14 at 116.
  const auto slot_offset = [&](std::uint32_t index) {
    std::uint32_t offset;
    std::memcpy(&offset, body.data() + 4 + 8 * index, 4);
    return offset;
  };
  // Offsets grow in the order in which values are written, so a smaller one for 13 means it was
  // written first.
  EXPECT_LT(slot_offset(13), slot_offset(14));
}

// The same bytes are read as two reply types, so a change to the layout of only one of them is
// caught here.
TEST(KeyMessages, KeyRepliesShareLayouts) {
  const Buffer reply = struct_message({{0, encode_body(key(1, "k"))}});
  auto got = decode_body<ops::billing::get_token::Success>(reply);
  auto updated = decode_body<ops::billing::update_token::Success>(reply);
  ASSERT_TRUE(got && updated);
  EXPECT_EQ(got->token, updated->token);
  // Each names its own type in a whole-payload error.
  EXPECT_EQ(codec::decode_versioned_unbounded<ops::billing::update_token::Success>(versioned(struct_message({})))
                .error()
                .to_string(),
            "ze_rpc::ops::billing::update_token::Success.token: missing field token (0) for Success");

  const ops::billing::create_token::Success minted{key(5, "new"), "ze_secret"};
  EXPECT_EQ(round_trip(minted), minted);
  // Two slots are counted but none is present, which a unit reply tolerates. A present slot 0 is
  // refused, even when empty.
  EXPECT_TRUE(decode_body<ops::billing::revoke_token::Success>(struct_message({}, 2)));
  EXPECT_EQ(decode_error<ops::billing::revoke_token::Success>(struct_message({{0, {}}})),
            "unit wire value contained fields is out of bounds");
}

// The first four bytes are the slot count. An absent list at the end is left out altogether,
// giving a count of 2, while a present one gives 3.
TEST(KeyMessages, ScopeIsWrittenWithoutAbsentResourceIds) {
  const Scope plain{"vm", {"read"}, std::nullopt};
  const Buffer body = encode_body(plain);
  EXPECT_EQ(to_hex(Buffer(body.begin(), body.begin() + 4)), "02 00 00 00");
  EXPECT_EQ(round_trip(plain), plain);
  const Scope pinned{"vm", {"*"}, {{uuid_value(1), uuid_value(2)}}};
  const Buffer pinned_body = encode_body(pinned);
  EXPECT_EQ(to_hex(Buffer(pinned_body.begin(), pinned_body.begin() + 4)), "03 00 00 00");
  EXPECT_EQ(round_trip(pinned), pinned);
  // Resource ids are packed 16 bytes each without separate lengths, so 17 bytes leave one over and
  // the list is refused instead of cut short.
  EXPECT_EQ(decode_error<Scope>(with_slot(body, 2, Buffer(17))),
            "resource_ids: fixed-size list payload length 17 is not divisible by item size 16");
}

// A slot this side does not know must be skipped, both for a key that holds another key and for a
// reply that wraps one.
TEST(KeyMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(key(1, "root", {key(2, "child")})));
  EXPECT_TRUE(ignores_extra_slot(ops::billing::create_token::Success{key(3, "k"), "secret"}));
}

}  // namespace
}  // namespace ze::rpc
