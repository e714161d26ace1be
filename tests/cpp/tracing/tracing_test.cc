/*
 * Checks what a capturing sink receives from events and spans, and that a trace context survives
 * its text form. The capturing tests install their sink through ScopedSink before they emit
 * anything, then read the stored records back from it.
 */
#include "tracing/tracing.h"

#include <gtest/gtest.h>

namespace ze::tracing {
namespace {

TEST(Tracing, EventsReachTheSinkAtItsLevel) {
  auto sink = std::make_shared<CapturingSink>(Level::debug);
  ScopedSink scoped(sink);
  // The sink's level is debug, so trace falls below it; the final count of one event shows the
  // trace event was dropped.
  EXPECT_FALSE(enabled(Level::trace));
  event(Level::trace, "t", "dropped");
  event(Level::warn, "rpc_transport::client::native", "WebTransport stream open failed; reconnecting session",
        {{"event", "rpc_client_session_reconnect"}, {"method", "me"}});
  auto events = sink->events_with("event", "rpc_client_session_reconnect");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::warn);
  EXPECT_EQ(sink->events().size(), 1u);
}

TEST(Tracing, SpansRecordDeclaredFieldsAndCloseOnce) {
  auto sink = std::make_shared<CapturingSink>();
  ScopedSink scoped(sink);
  {
    Span span("rpc_call", "rpc_transport::client::native", Level::debug, {"rpc.method", "rpc.total_us"});
    span.record("rpc.method", "me");
    span.record("undeclared", "x");
    Span child("call_unary", "sdk_core::client", Level::debug, {}, &span);
    EXPECT_EQ(child.context().trace_id, span.context().trace_id);
    EXPECT_NE(child.context().span_id, span.context().span_id);
  }
  auto spans = sink->spans();
  // Leaving the block closed both spans. The child was declared last and so destroyed first, which
  // puts rpc_call at index 1.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1].name, "rpc_call");
  // Both declared fields count, even rpc.total_us, which was not recorded; the undeclared one is
  // left out.
  EXPECT_EQ(spans[1].fields.size(), 2u);
  EXPECT_EQ(spans[1].fields[0].value, "me");
}

TEST(TraceContext, TraceparentRoundTrip) {
  Span span("x", "t", Level::info, {});
  const std::string header = span.context().traceparent();
  // 2 + 32 + 16 + 2 hex digits and three dashes.
  ASSERT_EQ(header.size(), 55u);
  auto parsed = TraceContext::parse_traceparent(header);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->trace_id, span.context().trace_id);
  EXPECT_EQ(span.context().trace_id_hex().size(), 32u);
  EXPECT_FALSE(TraceContext::parse_traceparent("00-00000000000000000000000000000000-0000000000000001-01"));
  EXPECT_FALSE(TraceContext::parse_traceparent("garbage"));
}

}  // namespace
}  // namespace ze::tracing
