// Key arguments (scopes, dollar caps, the cap change of an update) and the
// walk of the key tree.
#include "sdk_core/account/keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/codec.h"
#include "rpc_types/ops/account.h"

namespace ze::core::keys {
namespace {

constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
// Every refusal of a scope ends with this text, so the tests below build the full expected message
// as "scope ", the quoted input and this tail.
constexpr const char* kScopeTail = " must be RESOURCE:ACTIONS, e.g. \"vm:*\" or \"secret:read,list\"";

TEST(ParseScope, SplitsAtTheFirstColonAndDropsEmptyActions) {
  struct Case {
    const char* text;
    const char* resource;
    std::vector<std::string> actions;
  };
  // Only the first colon separates, so "a:b:c" gives resource "a" and the single action "b:c".
  // Blanks are kept on both sides of a comma. "a:,,," is accepted with no actions left, whereas
  // "vm:", with nothing at all after the colon, is refused in the next test.
  const Case cases[] = {
      {"vm:*", "vm", {"*"}},
      {"secret:read,list", "secret", {"read", "list"}},
      {"secret:read,,list,", "secret", {"read", "list"}},
      {"a:,,,", "a", {}},
      {"a:b:c", "a", {"b:c"}},
      {" vm : read , list", " vm ", {" read ", " list"}},
  };
  for (const auto& c : cases) {
    auto scope = parse_scope(c.text);
    ASSERT_TRUE(scope) << c.text;
    EXPECT_EQ(scope->resource, c.resource) << c.text;
    EXPECT_EQ(scope->actions, c.actions) << c.text;
    EXPECT_FALSE(scope->resource_ids) << c.text;
  }
}

TEST(ParseScope, RefusesAndQuotesTheWholeText) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The control-character case passes its length, 8, because the text ends in a NUL that the plain
  // string constructor would cut off. Quotes, backslashes and control characters must come back
  // escaped, and a control character without a short escape is written as its hex code in braces.
  const Case cases[] = {
      {"vm", "\"vm\""},
      {"", "\"\""},
      {":read", "\":read\""},
      {"vm:", "\"vm:\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("t\tn\nr\rz\0", 8), "\"t\\tn\\nr\\rz\\0\""},
      {"bell\x07", "\"bell\\u{7}\""},
  };
  for (const auto& c : cases) {
    auto scope = parse_scope(c.text);
    ASSERT_FALSE(scope) << c.text;
    EXPECT_EQ(scope.error(), (ZeError{ZeErrorKind::invalid_argument, "scope " + c.quoted + kScopeTail}));
  }
}

TEST(ParseScope, ListsStopAtTheFirstBadText) {
  // Two of the three texts are bad, so the error below shows that parsing ends at the earlier one.
  // An empty list is a success with no scopes.
  const std::vector<std::string> texts{"vm:*", "bad", ":also-bad"};
  auto scopes = parse_scopes(texts);
  ASSERT_FALSE(scopes);
  EXPECT_EQ(scopes.error().message, std::string("scope \"bad\"") + kScopeTail);
  auto none = parse_scopes({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(UsdToMicrocredits, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double usd;
    std::int64_t micro;
  };
  // 0.0000025 dollars is 2.5 microcredits and becomes 3, and -3.0000005 dollars becomes -3000001.
  // Near 9.2e12 neighbouring doubles are 1/512 of a dollar apart, so the literal ending in .774 is
  // held as .7734375, which is why its result ends in 773760 and not 774000.
  const Case cases[] = {
      {12.5, 12'500'000},
      {0.0000025, 3},
      {-3.0000005, -3'000'001},
      {5e-7, 1},
      {-5e-7, -1},
      {0.0, 0},
      {-1.0, -1'000'000},
      {1e13, kI64Max},
      {1e300, kI64Max},
      {-1e300, kI64Min},
      {std::numeric_limits<double>::infinity(), kI64Max},
      {-std::numeric_limits<double>::infinity(), kI64Min},
      // 2^63 microcredits is the first value past the range; the double just
      // below it converts exactly.
      {9223372036854.775808, kI64Max},
      {9223372036854.774, 9223372036854773760},
      {-9223372036854.775808, kI64Min},
  };
  for (const auto& c : cases) {
    auto micro = usd_to_microcredits(c.usd);
    ASSERT_TRUE(micro) << c.usd;
    EXPECT_EQ(*micro, c.micro) << c.usd;
  }
  // Infinities saturate, but NaN has no side to saturate to, so it is an error that names the
  // argument.
  auto nan = usd_to_microcredits(std::nan(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().kind, ZeErrorKind::invalid_argument);
  EXPECT_NE(nan.error().message.find("limit_usd"), std::string::npos);
}

TEST(LimitChange, KeepSetClearAndRefusals) {
  using K = LimitChange::Kind;
  // Without a cap, the flag alone decides between keep and clear, and both carry an amount of 0.
  EXPECT_EQ(*limit_change(std::nullopt, false), (LimitChange{K::keep, 0}));
  EXPECT_EQ(*limit_change(3.0, false), (LimitChange{K::set, 3'000'000}));
  EXPECT_EQ(*limit_change(std::nullopt, true), (LimitChange{K::clear, 0}));
  const ZeError both{ZeErrorKind::invalid_argument, "pass limit_usd to set a cap or clear_limit to remove one, not both"};
  EXPECT_EQ(limit_change(1.0, true).error(), both);
  // Set-and-clear is named before a NaN cap.
  EXPECT_EQ(limit_change(std::nan(""), true).error(), both);
  EXPECT_NE(limit_change(std::nan(""), false).error().message.find("limit_usd"), std::string::npos);
}

rpc::Token key(std::uint8_t id, std::vector<rpc::Token> children = {}) {
  rpc::Token t;
  t.id[15] = id;
  t.name = "k" + std::to_string(id);
  t.child_tokens = std::move(children);
  return t;
}

// The zeroed bytes matter: key() sets only the last byte of an id, so the two match only if the
// other fifteen are zero.
uuid::Uuid id_of(std::uint8_t id) {
  uuid::Uuid::Bytes bytes{};
  bytes[15] = id;
  return uuid::Uuid(bytes);
}

TEST(KeyTree, WalksInPreOrderAndStopsAtTheFirstMatch) {
  // root(1) -> [2 -> [3], 4], 5 -> [2 again]
  const std::vector<rpc::Token> roots{key(1, {key(2, {key(3)}), key(4)}), key(5, {key(2)})};
  std::vector<int> order;
  // A callback that returns false lets the walk go on, and a walk that nothing stops yields null.
  EXPECT_EQ(walk(roots, [&](const rpc::Token& k) {
              order.push_back(k.id[15]);
              return false;
            }),
            nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 2}));

  // Addresses are compared, not contents, so the result must point into the caller's own tree and
  // is usable only while that tree lives.
  EXPECT_EQ(find_record_by_id(roots, id_of(3)), &roots[0].child_tokens[0].child_tokens[0]);
  // Two keys with id 2: the first in pre-order wins.
  EXPECT_EQ(find_record_by_id(roots, id_of(2)), &roots[0].child_tokens[0]);
  EXPECT_EQ(find_record_by_id(roots, id_of(9)), nullptr);
  EXPECT_EQ(find_record_by_id({}, id_of(1)), nullptr);
}

// A chain of keys, each the only child of the one before.
rpc::ops::billing::list_tokens::Success chain(int depth) {
  rpc::Token leaf = key(static_cast<std::uint8_t>(depth % 256));
  // Built from the leaf upwards: chain(3) starts with key 3, then wraps it in 2 and in 1. Ids wrap
  // at 256 and may repeat, which does no harm because the chain is only counted.
  for (int level = depth - 1; level > 0; --level) leaf = key(static_cast<std::uint8_t>(level % 256), {std::move(leaf)});
  return rpc::ops::billing::list_tokens::Success{{std::move(leaf)}};
}

// Gives -1 when encoding fails and 0 when decoding does. A chain holds at least one key, so 0
// can't be mistaken for a decoded result.
int decoded_depth(int depth) {
  auto payload = codec::encode_to_vec(chain(depth));
  if (!payload) return -1;
  auto back = codec::decode_versioned_unbounded<rpc::ops::billing::list_tokens::Success>(*payload);
  if (!back) return 0;
  int seen = 0;
  walk(back->tokens, [&](const rpc::Token&) {
    ++seen;
    return false;
  });
  return seen;
}

TEST(KeyTree, ChainsUpToTheDecodeLimitWalkAndDeeperOnesFailToDecode) {
  // Each level costs the decoder two (the list and its key) of its 512.
  int deepest = 0;
  // Searches for the deepest chain that decodes instead of fixing the number here. An encoding
  // failure gives -1 and fails the equality check rather than passing for the limit.
  for (int depth = 250; depth <= 260; ++depth) {
    const int seen = decoded_depth(depth);
    if (seen == 0) break;
    ASSERT_EQ(seen, depth);
    deepest = depth;
  }
  ASSERT_GE(deepest, 250);
  // Had no depth been refused, deepest would be 260, so this proves that the loop met the limit.
  ASSERT_LT(deepest, 260);
  EXPECT_EQ(decoded_depth(deepest + 1), 0);
  EXPECT_EQ(decoded_depth(300), 0);
}

}  // namespace
}  // namespace ze::core::keys
