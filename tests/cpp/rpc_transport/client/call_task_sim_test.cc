// The plain call task against the simulator: how each frame the server may
// send ends the call or not, what the caller receives, and what the call
// leaves in its span and log.
#include <gtest/gtest.h>

#include <regex>

#include "codec/fixtures.h"
#include "rpc_transport/rpc_sim.h"
#include "rpc_types/ops/forward.h"
#include "rpc_wire/trace_event.h"

namespace ze::rpc_transport {
namespace {

using codec::fixtures::to_hex;
using test::closed_spans;
using test::control;
using test::field_of;
using test::list_regions;
using test::RegionList;
using test::run_coro;

constexpr const char* kPhaseFields[] = {"rpc.open_us",       "rpc.write_us",        "rpc.accept_us",
                                        "rpc.body_us",       "rpc.total_us",        "rpc.conn_id",
                                        "rpc.rtt_us",        "rpc.cwnd",            "rpc.congestion_events",
                                        "rpc.lost_packets",  "rpc.streams_blocked_bidi_tx", "rpc.data_blocked_rx",
                                        "rpc.stream_data_blocked_rx"};

std::uint64_t number(const tracing::SpanRecord& span, std::string_view field) {
  auto value = field_of(span.fields, field);
  EXPECT_TRUE(value && !value->empty()) << field;
  return value && !value->empty() ? std::stoull(*value) : 0;
}

// Every phase field holds a number, and the phases fit in the total.
void expect_phases_recorded(const tracing::SpanRecord& span) {
  EXPECT_EQ(span.target, "rpc_transport::client::native::phases");
  EXPECT_EQ(span.level, tracing::Level::debug);
  EXPECT_EQ(field_of(span.fields, "method"), "region.list");
  for (const char* name : kPhaseFields) {
    auto value = field_of(span.fields, name);
    ASSERT_TRUE(value) << name;
    EXPECT_TRUE(std::regex_match(*value, std::regex("[0-9]+"))) << name << " = " << *value;
  }
  EXPECT_LE(number(span, "rpc.open_us") + number(span, "rpc.write_us") + number(span, "rpc.accept_us") +
                number(span, "rpc.body_us"),
            number(span, "rpc.total_us"));
  EXPECT_GT(number(span, "rpc.rtt_us"), 0u);
  EXPECT_GT(number(span, "rpc.cwnd"), 0u);
}

// A lane frame as the raw fault writes it.
std::string frame_hex(std::uint8_t lane, const std::vector<std::uint8_t>& payload) {
  auto framed = encode_lane_frame(lane, payload);
  std::string out;
  for (auto b : *framed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string raw_fault(const std::string& hex, const char* stage) {
  return R"({"kind": "raw", "hex": ")" + hex + R"(", "stage": ")" + stage + R"("})";
}

class CallTask : public test::SimTest {
 protected:
  CallResult<RegionList> call(std::shared_ptr<tracing::Span> span = nullptr) {
    return run_coro(io, list_regions(platform(), std::move(span)));
  }

  // Starts a call that its caller may give up through `abandon`, in a span
  // of its own; the reply's receiver, kept while the call runs, is handed
  // back.
  runtime::ReplyOnceReceiver<CallResult<RegionList>> start_call(std::shared_ptr<CallAbandon> abandon) {
    auto [sender, receiver] = runtime::make_reply_once<CallResult<RegionList>>();
    codec::Buffer body;
    EXPECT_TRUE(codec::encode_versioned(rpc::ops::region::list::Request{}, body));
    CallInputs inputs{platform(), "region.list", merge_request_headers(platform()->default_headers, {}),
                      std::move(body), rpc_call_span("region.list"), std::move(abandon)};
    boost::asio::co_spawn(io, rpc_call_task<RegionList>(std::move(inputs), ReplySlot<RegionList>{std::move(sender), {}}),
                          boost::asio::detached);
    return std::move(receiver);
  }
};

TEST_F(CallTask, DeliversTheReplyAndRecordsEveryPhase) {
  auto result = call();
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_TRUE(*result);
  std::vector<std::string> slugs;
  for (const auto& region : (*result)->regions) slugs.emplace_back(region.slug.as_str());
  EXPECT_EQ(slugs, (std::vector<std::string>{"us-west-1", "eu-central-1", "ap-south-1"}));

  auto spans = closed_spans(io, *sink, "rpc_call");
  ASSERT_EQ(spans.size(), 1u);
  expect_phases_recorded(spans[0]);

  // The request went out as the open message's body, with the headers.
  auto log = control().log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["op"].string, "region.list");
  EXPECT_EQ(log[0]["body"].string, "0200000000");
  EXPECT_EQ(test::logged_header(log[0], "authorization"), "Bearer test-token");
}

TEST_F(CallTask, TheReplyArrivesBeforeTheStreamEnds) {
  // The first call connects the session, so the second one's wait is the
  // exchange alone.
  control().fault("region.list", R"({"kind": "delay", "seconds": 0.6, "stage": "end"})", 2);
  ASSERT_TRUE(call());
  ASSERT_EQ(closed_spans(io, *sink, "rpc_call").size(), 1u);

  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result && *result);
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  // The task is still reading: its span closes only with the stream.
  EXPECT_EQ(sink->spans().size(), 1u);

  auto spans = closed_spans(io, *sink, "rpc_call", 2);
  ASSERT_EQ(spans.size(), 2u);
  expect_phases_recorded(spans[1]);
  EXPECT_GE(number(spans[1], "rpc.body_us"), 500000u);
}

// After its reply a call reads on for the stream's end, but a peer that
// keeps the stream open holds it only for the client's finished-call wait
// (shortened here) for each frame, and a peer that talks now and then only
// for the total bound: the call then stops reading, which the platform
// sees, and ends with its phases recorded. A peer that ends the stream
// within the wait is unaffected.
TEST_F(CallTask, AFinishedCallWaitsForTheStreamsEndOnlySoLong) {
  using namespace std::chrono_literals;
  struct Case {
    const char* fault;
    bool cut;  // the wait ends the call, not the peer
    std::chrono::milliseconds read_on;  // at least, when cut
  };
  constexpr auto kWait = 400ms;
  constexpr auto kInAll = 1500ms;
  const Case cases[] = {
      {R"({"kind": "hold", "stage": "end"})", true, kWait},
      // A trace frame every 100 ms: each frame's wait restarts, the total
      // bound does not.
      {R"({"kind": "trickle", "seconds": 0.1, "stage": "end"})", true, kInAll},
      {R"({"kind": "delay", "seconds": 0.1, "stage": "end"})", false, 0ms},
  };
  platform()->client.set_finished_call_wait(kWait, kInAll);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    control().reset();
    control().fault("region.list", c.fault);
    const auto spans_before = sink->spans().size();
    auto result = call();
    ASSERT_TRUE(result && *result);
    const auto replied = std::chrono::steady_clock::now();
    auto spans = closed_spans(io, *sink, "rpc_call", spans_before + 1);
    ASSERT_EQ(spans.size(), spans_before + 1);
    const auto ended = std::chrono::steady_clock::now() - replied;
    expect_phases_recorded(spans.back());
    if (c.cut) {
      EXPECT_GE(number(spans.back(), "rpc.body_us"),
                static_cast<std::uint64_t>(std::chrono::microseconds(c.read_on).count()));
      EXPECT_LT(ended, c.read_on + 3s);
    }
    // The simulator notes whether the client stopped reading before the end.
    ASSERT_TRUE(test::run_until(io, [&] {
      auto log = control().log();
      return !log.empty() && !log[0]["notes"]["client_stopped"].is_null();
    }));
    EXPECT_EQ(control().log()[0]["notes"]["client_stopped"].boolean, c.cut);
  }
}

// A finished call holds no copy of its client: the client's last holder
// dropping it lets the call go at once, long before the call's own wait.
TEST_F(CallTask, ADroppedClientLetsGoOfItsFinishedCalls) {
  using namespace std::chrono_literals;
  control().fault("region.list", R"({"kind": "hold", "stage": "end"})");
  auto result = call();
  ASSERT_TRUE(result && *result);
  // The call has given its copy of the transport back.
  ASSERT_TRUE(test::run_until(io, [&] { return handle.use_count() == 1; }));
  EXPECT_EQ(sink->spans().size(), 0u);

  const auto dropped = std::chrono::steady_clock::now();
  handle.reset();
  auto spans = closed_spans(io, *sink, "rpc_call");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 3s);
  expect_phases_recorded(spans[0]);
  ASSERT_TRUE(test::run_until(io, [] { return !control().log()[0]["notes"]["client_stopped"].is_null(); }));
  EXPECT_TRUE(control().log()[0]["notes"]["client_stopped"].boolean);
}

TEST_F(CallTask, FramesAfterTheReplyEndTheTaskWithoutReachingTheCaller) {
  const std::string after_reply[] = {
      R"({"kind": "double_reply"})",
      raw_fault(frame_hex(7, {}), "end"),        // a lane the call does not use
      raw_fault(frame_hex(255, {0x07}), "end"),  // an undecodable trace event
      raw_fault("01000004", "end"),              // a length past the limit
  };
  for (const auto& fault : after_reply) {
    SCOPED_TRACE(fault);
    control().reset();
    control().fault("region.list", fault);
    const auto spans_before = sink->spans().size();
    auto result = call();
    ASSERT_TRUE(result) << result.error().chain();
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->regions.size(), 3u);
    auto spans = closed_spans(io, *sink, "rpc_call", spans_before + 1);
    ASSERT_EQ(spans.size(), spans_before + 1);
    expect_phases_recorded(spans.back());
  }
}

TEST_F(CallTask, FailuresBeforeTheReply) {
  struct Case {
    std::string fault;
    std::string chain;  // of the StreamError the caller receives; a prefix when `prefix`
    bool prefix;
    bool retryable;
  };
  const Case cases[] = {
      {R"({"kind": "unknown_lane", "lane": 7})", "frame protocol error: unexpected lane for reply: 7", false, true},
      {raw_fault(frame_hex(1, {}), "reply"), "frame protocol error: unexpected lane for reply: 1", false, true},
      {raw_fault("01000004", "reply"), "frame too large: 67108865 bytes", false, false},
      {raw_fault("00000000", "reply"), "unexpected end of stream", false, true},
      {R"({"kind": "end_before_reply"})", "unexpected end of stream", false, true},
      {raw_fault(frame_hex(0, {}), "reply"), "failed to decode frame: codec message is empty — no version byte", false,
       false},
      {raw_fault(frame_hex(0, {0x01}), "reply"),
       "failed to decode frame: no migrator registered for codec version 1 → 2", false, false},
      {raw_fault(frame_hex(0, {0x02, 0x00}), "reply"),
       "failed to decode frame: core::result::Result<ze_rpc::ops::region::list::Success, ze_rpc::error::Error>",
       true, false},
      {raw_fault(frame_hex(255, {0x02}), "reply"), "failed to decode frame: ", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    control().reset();
    control().fault("region.list", c.fault);
    const auto spans_before = sink->spans().size();
    auto result = call();
    ASSERT_FALSE(result);
    if (c.prefix) {
      EXPECT_EQ(result.error().chain().rfind(c.chain, 0), 0u) << result.error().chain();
    } else {
      EXPECT_EQ(result.error().chain(), c.chain);
    }
    EXPECT_EQ(is_retryable_stream_error(result.error()), c.retryable);
    // A failure after the open still records all thirteen fields.
    auto spans = closed_spans(io, *sink, "rpc_call", spans_before + 1);
    ASSERT_EQ(spans.size(), spans_before + 1);
    expect_phases_recorded(spans.back());
  }
}

// A call its caller gives up after the stream opened ends with its phases
// recorded like any other: given up while the open reply is on its way or
// while the reply is awaited, the stream is let go at once (the read
// breaks off).
TEST_F(CallTask, ACallGivenUpAfterItsOpenStillRecordsEveryPhase) {
  const char* faults[] = {
      R"({"kind": "delay", "seconds": 0.3, "stage": "open"})",
      R"({"kind": "hold"})",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    control().reset();
    control().fault("region.list", fault);
    const auto spans_before = sink->spans().size();
    auto abandon = std::make_shared<CallAbandon>();
    auto reply = start_call(abandon);
    // The server holds the call, before or after its open reply.
    ASSERT_TRUE(test::run_until(io, [] { return !control().log().empty(); }));
    abandon->abandon();
    auto spans = closed_spans(io, *sink, "rpc_call", spans_before + 1);
    ASSERT_EQ(spans.size(), spans_before + 1);
    expect_phases_recorded(spans.back());
  }
}

// A call given up before it sent anything records no phase, as one whose
// open failed: given up while its session is connected, it never gets a
// stream; gone by the time a stream on the cached session comes, it lets
// that stream go unused.
TEST_F(CallTask, ACallGivenUpBeforeItSentAnythingRecordsOnlyTheMethod) {
  struct Case {
    const char* name;
    bool cached;  // a session is cached: the call gets its stream at once
  };
  const Case cases[] = {{"while its session is connected", false}, {"with a stream on the cached session", true}};
  std::size_t calls = 0;  // rpc_call spans so far
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    handle.reset();  // a client of its own, with no session yet
    if (c.cached) {
      ASSERT_TRUE(call());
      ++calls;
      ASSERT_EQ(closed_spans(io, *sink, "rpc_call", calls).size(), calls);
    }
    const auto logged_before = control().log().size();
    // The platform leaves the session's request unanswered, so the call
    // waits for its session however fast the machine is.
    if (!c.cached) control().command(R"({"cmd": "hold_sessions", "count": 1})");
    auto abandon = c.cached ? std::make_shared<CallAbandon>([] { return true; }) : std::make_shared<CallAbandon>();
    auto reply = start_call(abandon);
    if (!c.cached) {
      ASSERT_TRUE(test::run_until(
          io, [] { return control().command(R"({"cmd": "held_sessions"})")["held"].number == 1; }));
      abandon->abandon();
      // The session is answered only now, after the give-up.
      control().command(R"({"cmd": "release_sessions"})");
    }
    ++calls;
    auto spans = closed_spans(io, *sink, "rpc_call", calls);
    ASSERT_EQ(spans.size(), calls);
    EXPECT_EQ(field_of(spans.back().fields, "method"), "region.list");
    for (const char* name : kPhaseFields) EXPECT_EQ(field_of(spans.back().fields, name), "") << name;
    EXPECT_EQ(control().log().size(), logged_before);  // nothing reached the platform
    // One session: the one the call was connecting (the task did get that
    // far), or the cached one.
    EXPECT_EQ(platform()->client.sessions_connected(), 1u);
  }
}

TEST_F(CallTask, ThePlatformsErrorIsAReplyNotAStreamError) {
  control().fault("region.list", R"({"kind": "error", "error": {"RateLimited": {"retry_after_ms": 1500}}})");
  auto result = call();
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_FALSE(*result);
  const auto* limited = std::get_if<rpc::error::RateLimited>(&result->error());
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->retry_after_ms, 1500u);
}

TEST_F(CallTask, ServerTraceIdsReachTheTraceSlot) {
  // The simulator opens every call with a Begin of its own; a second Begin
  // after the reply replaces it and is logged too.
  auto begin = codec::encode_to_vec(rpc_wire::TraceEvent(rpc_wire::Begin{"feedc0de"}));
  control().fault("region.list", raw_fault(frame_hex(255, *begin), "end"));
  auto result = call();
  ASSERT_TRUE(result && *result);
  test::closed_spans(io, *sink, "rpc_call");
  auto opened = events_named("server trace stream opened");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].level, tracing::Level::debug);
  EXPECT_EQ(opened[0].target, "rpc_transport::client::native");
  auto first = field_of(opened[0].fields, "server.trace_id");
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}"))) << *first;
  EXPECT_EQ(field_of(opened[1].fields, "server.trace_id"), "feedc0de");
}

TEST_F(CallTask, AFailedOpenRecordsOnlyTheMethod) {
  control().fault("region.list", R"({"kind": "reject", "detail": "closed for the day"})");
  auto result = call();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "server rejected stream open for region.list: closed for the day");

  auto spans = closed_spans(io, *sink, "rpc_call");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(field_of(spans[0].fields, "method"), "region.list");
  for (const char* name : kPhaseFields) EXPECT_EQ(field_of(spans[0].fields, name), "") << name;

  auto failed = events_named("rpc stream open failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, tracing::Level::error);
  EXPECT_EQ(field_of(failed[0].fields, "error"),
            "server rejected WebTransport stream open for region.list: closed for the day");
  EXPECT_EQ(field_of(failed[0].fields, "method"), "region.list");
  EXPECT_EQ(field_of(failed[0].fields, "url"), platform()->client.url());
}

// A plain call whose open reply names a datagram flow registers it for the
// moment of the check; an id another lane holds fails the call.
TEST_F(CallTask, ADatagramFlowIdAlreadyRegisteredFailsTheCall) {
  auto handle = agent();
  auto connected = run_coro(io, handle->client.connect_session(handle->endpoint, "test"));
  ASSERT_TRUE(connected) << connected.error().to_string();
  // The simulator numbers the flows of a session from 1.
  auto held = register_datagram_lane(connected->session->datagram_lanes, 1);
  ASSERT_TRUE(held);
  connected->stream = {};

  rpc::PortForwardPlan plan{codec::Uuid{}, 53};
  auto result = run_coro(io, test::call_once<codec::Unit>(handle, "udp_port_forward", plan));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "frame protocol error: datagram flow 1 is already registered");
  EXPECT_TRUE(connected->session->datagram_lanes->registered(1));
  auto spans = closed_spans(io, *sink, "rpc_call");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NE(field_of(spans[0].fields, "rpc.total_us"), "");
}

}  // namespace
}  // namespace ze::rpc_transport
