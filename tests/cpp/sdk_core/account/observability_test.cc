/*
 * Checks how a trace reply becomes the flat rows and the view that callers read. Small span trees
 * are built by hand, passed to flatten_span_tree, and compared as id, parent and depth, or field
 * by field for a single span. The deep-chain test goes the longer way: a reply is encoded, decoded
 * under the codec's nesting limit, then turned into a view by trace_view. The last test gives
 * trace_view replies without spans, so that only the source, events and warnings matter.
 */
#include "sdk_core/account/observability.h"

#include <gtest/gtest.h>

#include <limits>

#include "codec/fixtures.h"

namespace ze::core::observability {
namespace {

using rpc::TraceSpanNode;
using Reply = rpc::types::observability::GetTraceSpanTreeResponse;

// Derives the name and the one span attribute from the id, so a row can be matched to its node: id
// "a" gives the name "op a" and the attribute k = "a". The parent is stored as given and not
// checked against the children, which lets a case build a tree whose parent ids contradict it.
TraceSpanNode node(std::string id, std::optional<std::string> parent, std::vector<TraceSpanNode> children = {}) {
  TraceSpanNode n;
  n.span_id = std::move(id);
  n.parent_span_id = std::move(parent);
  n.span_name = "op " + n.span_id;
  n.span_kind = "internal";
  n.service_name = "api";
  n.started_at = 1'700'000'000'000;
  n.duration_ns = 1500;
  n.status_code = "ok";
  n.span_attributes = {{"k", n.span_id}};
  n.resource_attributes = {{"host", "node-1"}};
  n.children = std::move(children);
  return n;
}

// Holds just the three values that show order and nesting; the defaulted comparison lets whole
// lists be compared in one EXPECT_EQ.
struct Row {
  std::string id;
  std::optional<std::string> parent;
  std::int64_t depth;
  friend bool operator==(const Row&, const Row&) = default;
};

std::vector<Row> rows_of(const std::vector<SpanRow>& spans) {
  std::vector<Row> rows;
  for (const auto& s : spans) rows.push_back({s.span_id, s.parent_span_id, s.depth});
  return rows;
}

TEST(SpanTree, FlattensInPreOrderWithDepths) {
  struct Case {
    const char* name;
    std::vector<TraceSpanNode> roots;
    std::vector<Row> rows;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, {}});
  cases.push_back({"two roots, the first with two children and a grandchild",
                   {node("a", std::nullopt, {node("b", "a", {node("d", "b")}), node("c", "a")}),
                    node("e", std::nullopt)},
                   {{"a", std::nullopt, 0}, {"b", "a", 1}, {"d", "b", 2}, {"c", "a", 1}, {"e", std::nullopt, 0}}});
  // The parent id is the platform's, even where the tree says otherwise.
  cases.push_back({"a parent id that disagrees with its place",
                   {node("r", std::nullopt, {node("x", "elsewhere"), node("y", std::nullopt)})},
                   {{"r", std::nullopt, 0}, {"x", "elsewhere", 1}, {"y", std::nullopt, 1}}});
  // Depth has to fall from 3 back to 1 when the walk leaves the chain, so a depth that only
  // counted up would fail here.
  cases.push_back({"a chain and a sibling after it",
                   {node("0", std::nullopt, {node("1", "0", {node("2", "1", {node("3", "2")})}), node("s", "0")})},
                   {{"0", std::nullopt, 0}, {"1", "0", 1}, {"2", "1", 2}, {"3", "2", 3}, {"s", "0", 1}}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(flatten_span_tree(c.roots)), c.rows);
  }
}

TEST(SpanTree, RowsCarryTheSpanAndClampItsDuration) {
  std::vector<TraceSpanNode> roots{node("a", std::nullopt)};
  // 2^64 - 1 doesn't fit the row's signed duration, so the row must show 2^63 - 1 and not a
  // wrapped -1.
  roots[0].duration_ns = std::numeric_limits<std::uint64_t>::max();
  roots[0].status_message = "boom";
  roots[0].request_id = "req";
  const auto rows = flatten_span_tree(roots);
  ASSERT_EQ(rows.size(), 1u);
  const SpanRow& r = rows[0];
  EXPECT_EQ(r.name, "op a");
  EXPECT_EQ(r.kind, "internal");
  EXPECT_EQ(r.service_name, "api");
  EXPECT_EQ(r.started_at, 1'700'000'000'000);
  EXPECT_EQ(r.duration_ns, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(r.status_code, "ok");
  EXPECT_EQ(r.status_message, "boom");
  EXPECT_EQ(r.request_id, "req");
  EXPECT_EQ(r.operation_id, std::nullopt);
  // Only the span's own attributes; the resource's are dropped.
  EXPECT_EQ(r.attributes, (std::vector<rpc::Attribute>{{"k", "a"}}));
}

// Each level of a chain costs the decoder two of its nesting levels (the
// node and its children list), under the reply and its roots list; the
// leaf's attribute list and attribute take two more.
constexpr int kDeepestChain = 254;

// Builds the chain from the leaf up, wrapping it in one parent per turn. With levels = 3 the leaf
// is "2" with parent "1", then "1" with parent "0" goes around it, then the root "0" without a
// parent. levels must be at least 2: with 1 the leaf would be the root and name "-1" as its
// parent.
codec::Buffer chain_reply(int levels) {
  Reply reply;
  reply.trace_id = "t";
  TraceSpanNode leaf = node(std::to_string(levels - 1), std::to_string(levels - 2));
  for (int i = levels - 2; i >= 0; --i) {
    TraceSpanNode up = node(std::to_string(i), i == 0 ? std::nullopt : std::optional(std::to_string(i - 1)));
    up.children.push_back(std::move(leaf));
    leaf = std::move(up);
  }
  reply.roots.push_back(std::move(leaf));
  return codec::fixtures::encode_body(reply);
}

TEST(SpanTree, AChainAtTheDecodeLimitFlattensInOrderAndOnePastItIsRefused) {
  auto decoded = codec::fixtures::decode_body<Reply>(chain_reply(kDeepestChain));
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const TraceView view = trace_view(std::move(*decoded));
  ASSERT_EQ(view.spans.size(), static_cast<std::size_t>(kDeepestChain));
  for (int i = 0; i < kDeepestChain; ++i) {
    EXPECT_EQ(view.spans[i].span_id, std::to_string(i));
    EXPECT_EQ(view.spans[i].depth, i);
  }
  auto deeper = codec::fixtures::decode_body<Reply>(chain_reply(kDeepestChain + 1));
  ASSERT_FALSE(deeper);
  EXPECT_TRUE(deeper.error().as<codec::NestingDepthBudgetExceeded>());
}

TEST(SpanTree, TheViewKeepsSourceEventsAndWarningsAsReceived) {
  Reply journal;
  journal.trace_id = "t";
  journal.source = rpc::TraceSource::journald;
  journal.events = {{1, "ze-agent.service", std::nullopt, "info", "started", {}},
                    {2, "ze-agent.service", "boot", std::nullopt, "ready", {{"pid", "7"}}}};
  journal.fanout_warnings = {{"node-2", "timeout"}};
  // A copy is passed, which leaves journal whole for the comparisons below.
  TraceView view = trace_view(Reply(journal));
  EXPECT_EQ(view.trace_id, "t");
  EXPECT_EQ(rpc::to_string(view.source), "journald");
  EXPECT_TRUE(view.spans.empty());
  EXPECT_EQ(view.events, journal.events);
  EXPECT_EQ(view.warnings, journal.fanout_warnings);

  // A reply that sets no source reads as clickhouse, the default.
  view = trace_view(Reply{});
  EXPECT_EQ(rpc::to_string(view.source), "clickhouse");
}

}  // namespace
}  // namespace ze::core::observability
