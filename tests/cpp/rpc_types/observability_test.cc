/*
 * Checks the trace and log replies on three sides: values that survive encoding, shorter or longer
 * messages from other peers, and malformed input. The span helper builds trees that are encoded,
 * and with_slot, without_slot and with_extra_slot then alter the encoded bytes where the C++ types
 * could not express the fault. Replies built this way are decoded and compared by value or by the
 * full text of the error.
 */
#include "rpc_types/observability.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_types/ops/observability.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;
using types::observability::GetTraceSpanTreeResponse;
using types::observability::QueryLogsResponse;
using types::observability::SearchTracesResponse;

// Builds a span with its plain fields filled in and takes ownership of its children. It does not
// set parent_span_id, neither on the new node nor on the children, so a test that needs the link
// sets it itself.
TraceSpanNode span(std::string id, std::vector<TraceSpanNode> children = {}) {
  TraceSpanNode node;
  node.span_id = std::move(id);
  node.span_name = "handle";
  node.span_kind = "server";
  node.service_name = "api";
  node.started_at = 1'700'000'000'000;
  node.duration_ns = 750;
  node.status_code = "ok";
  node.span_attributes = {{"http.method", "GET"}};
  node.children = std::move(children);
  return node;
}

TEST(ObservabilityMessages, SpanTreeKeepsEveryLevelInListOrder) {
  GetTraceSpanTreeResponse reply;
  reply.trace_id = "t1";
  // Tree shape: a holds b and d, b holds c, and e is a second root. Both depth and sibling order
  // are thus covered.
  reply.roots = {span("a", {span("b", {span("c")}), span("d")}), span("e")};
  reply.roots[0].children[0].parent_span_id = "a";
  reply.source = TraceSource::clickhouse;
  const auto back = round_trip(reply);
  EXPECT_EQ(back, reply);
  ASSERT_EQ(back.roots[0].children.size(), 2u);
  EXPECT_EQ(back.roots[0].children[0].children[0].span_id, "c");
  EXPECT_TRUE(back.roots[0].children[0].children[0].children.empty());  // a leaf
}

TEST(ObservabilityMessages, TwoSlotSpanTreeReadsItsDefaults) {
  // Only trace_id and roots: the source reads as ClickHouse, the lists empty.
  const Buffer body = struct_message({{0, text("t")}, {1, message_list({})}});
  auto reply = decode_body<GetTraceSpanTreeResponse>(body);
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->source, TraceSource::clickhouse);
  EXPECT_TRUE(reply->events.empty());
  EXPECT_TRUE(reply->fanout_warnings.empty());
  // The text form is lower case, unlike the declared variant name ClickHouse.
  EXPECT_EQ(to_string(reply->source), "clickhouse");

  // Unknown slots a newer platform adds are passed over.
  auto extended = decode_body<GetTraceSpanTreeResponse>(with_extra_slot(body, 9, text("anything")));
  ASSERT_TRUE(extended) << extended.error().to_string();
  EXPECT_EQ(*extended, *reply);
}

// A Journald reply carries events and fanout warnings, and its roots list is empty but still
// present, since that field is required.
TEST(ObservabilityMessages, JournaldReplyIsTheFlatEventsAlone) {
  GetTraceSpanTreeResponse reply;
  reply.trace_id = "t2";
  reply.source = TraceSource::journald;
  for (int i = 0; i < 3; ++i) {
    // The loop index is the timestamp, which keeps the three events distinct, so a change of order
    // would break the comparison.
    reply.events.push_back(TraceEvent{i, "ze-agent.service", std::nullopt, "info", "line", {{"PRIORITY", "6"}}});
  }
  reply.fanout_warnings = {{"node-7", "timeout"}};
  const auto back = round_trip(reply);
  EXPECT_EQ(back, reply);
  EXPECT_TRUE(back.roots.empty());
  EXPECT_EQ(to_string(back.source), "journald");
}

// Most cases start from a valid encoding and change one slot, so the expected error has a single
// cause. The texts are computed while the array is built; the loop below just compares them, with
// the case name as a hint.
TEST(ObservabilityMessages, HostileInputs) {
  const Buffer good_span = encode_body(span("s"));
  struct Case {
    std::string name;
    std::string error;
    std::string actual;
  };
  const Case cases[] = {
      {"source index 2", "source: unknown variant index 2 for TraceSource",
       decode_error<GetTraceSpanTreeResponse>(
           struct_message({{0, text("t")}, {1, message_list({})}, {2, enum_message(2)}}))},
      {"span without status_code", "status_code: missing field status_code (7) for TraceSpanNode",
       decode_error<TraceSpanNode>(without_slot(good_span, 7))},
      {"log line without body", "body: missing field body (5) for LogEntry",
       decode_error<TraceLogEntry>(without_slot(encode_body(TraceLogEntry{}), 5))},
      {"log line without attributes", "attributes: missing field attributes (9) for LogEntry",
       decode_error<TraceLogEntry>(without_slot(encode_body(TraceLogEntry{}), 9))},
      {"span_count of 8 bytes", "span_count: u32: expected 4 bytes, got 8",
       decode_error<TraceSummary>(with_slot(encode_body(TraceSummary{}), 8, u64le(1)))},
      {"bad UTF-8 in a service name", "service_names[1]: String is not valid UTF-8",
       decode_error<TraceSummary>(with_slot(encode_body(TraceSummary{}), 2, message_list({text("a"), Buffer{0xC3}})))},
  };
  // For the bad UTF-8 case, 0xC3 opens a two-byte sequence that never continues. It is the second
  // list element, hence the index in "service_names[1]".
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.error) << c.name;
}

// The broken tree is assembled from the inside out, since each parent must embed the finished
// bytes of its child. Slot 13 is children and slot 3 is span_kind.
TEST(ObservabilityMessages, DeepSpanErrorCarriesTheWholePath) {
  // roots[0].children[1].children[0] lacks its span_kind.
  TraceSpanNode broken_leaf = span("x");
  // The child m0 is a placeholder: the next step overwrites the whole children list with the
  // broken leaf.
  TraceSpanNode mid = span("m", {span("m0")});
  Buffer bad_mid = with_slot(encode_body(mid), 13,
                             message_list({without_slot(encode_body(broken_leaf), 3)}));
  // The child r0 is replaced as well, by a list with a good span first and the bad one second.
  // That is why the path says children[1].
  TraceSpanNode root = span("r", {span("r0")});
  Buffer bad_root = with_slot(encode_body(root), 13, message_list({encode_body(span("r0")), bad_mid}));
  Buffer reply = struct_message({{0, text("t")}, {1, message_list({bad_root})}});
  auto decoded = codec::decode_versioned_unbounded<GetTraceSpanTreeResponse>(versioned(reply));
  ASSERT_FALSE(decoded);
  // The versioned decoder puts the full declared type name in front of the path, whereas the body
  // errors in HostileInputs begin at the field.
  EXPECT_EQ(decoded.error().to_string(),
            "ze_rpc::types::observability::GetTraceSpanTreeResponse.roots[0].children[1].children[0].span_kind: "
            "missing field span_kind (3) for TraceSpanNode");
}

// An empty string and an absent one mean different things on the wire: a present slot of length
// zero against no value. Neither may turn into the other.
TEST(ObservabilityMessages, OptionalTextsKeepPresentEmptyApartFromAbsent) {
  TraceSpanNode node = span("s");
  node.parent_span_id = "";
  EXPECT_EQ(round_trip(node).parent_span_id, std::optional<std::string>(""));
  TraceSummary summary;
  EXPECT_FALSE(round_trip(summary).root_span_name);
  TraceLogEntry line;
  EXPECT_FALSE(round_trip(line).severity_text);
}

TEST(ObservabilityMessages, TreesDeeperThanTheNestingLimitAreRefused) {
  // Each level costs two (the children list and the node): 300 levels pass
  // 512 and must fail cleanly instead of running down the stack.
  Buffer node = encode_body(span("leaf"));
  // Each pass makes the previous node the only child of a new one, working on bytes rather than on
  // a nested C++ value. After 300 passes the nesting cost is about 600.
  for (int i = 0; i < 300; ++i) node = with_slot(encode_body(span("n")), 13, message_list({node}));
  auto decoded = decode_body<TraceSpanNode>(node);
  ASSERT_FALSE(decoded);
  // The kind of error matters: the refusal must come from the depth budget and not from some
  // damage in the bytes.
  EXPECT_TRUE(decoded.error().as<codec::NestingDepthBudgetExceeded>());
}

// An added slot must be ignored for all three shapes tried here: a node with a nested child, a
// search reply and a log reply.
TEST(ObservabilityMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(span("s", {span("c")})));
  EXPECT_TRUE(ignores_extra_slot(SearchTracesResponse{{TraceSummary{"t", "root", {"api"}, 1, 2, 3, "r", "o", 4}}}));
  TraceLogEntry line;
  line.body = "hello";
  line.attributes = {{"k", "v"}};
  EXPECT_TRUE(ignores_extra_slot(QueryLogsResponse{{line}}));
}

}  // namespace
}  // namespace ze::rpc
