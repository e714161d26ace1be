// The stream-open handshake against the simulator: the bytes both sides put
// on the stream, accepted and rejected opens, what a failed open does to
// the session cache, the one reconnect after a stream that cannot be had,
// and an open given up before it sent anything.
#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_transport/client/call_abandon.h"
#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/rpc_sim.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using codec::fixtures::hex;
using codec::fixtures::to_hex;
using test::control;
using test::run_coro;
using test::sim;

class OpenStream : public test::SimTest {};

// Everything the server writes for one open message, to the end of the
// stream.
asio::awaitable<std::vector<std::uint8_t>> raw_exchange(asio::io_context& io, std::vector<std::uint8_t> open_message) {
  auto tls = quic::TlsConfig::native_roots_and_ca_file({}, sim().ca_file);
  // Arguments built beforehand: g++ 12 destroys class temporaries that
  // span a suspension twice.
  quic::ClientConfig config{*tls};
  quic::Target target{sim().host, sim().port, "/rpc"};
  auto session = co_await quic::connect(io, std::move(config), std::move(target));
  if (!session) throw std::runtime_error(session.error().message);
  auto stream = co_await session->open_stream();
  if (!stream) throw std::runtime_error(stream.error().message);
  auto sent = co_await stream->send.write(std::move(open_message));
  if (!sent) throw std::runtime_error(sent.error().message);
  stream->send.finish();
  std::vector<std::uint8_t> out, buffer(4096);
  for (;;) {
    auto n = co_await stream->recv.read_some(buffer);
    if (!n) throw std::runtime_error(n.error().message);
    if (*n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  session->close();
  co_return out;
}

std::vector<std::uint8_t> framed(const wire::OpenResponse& response) {
  auto body = codec::encode_to_vec(response);
  std::vector<std::uint8_t> out;
  codec::push_u32(out, static_cast<std::uint32_t>(body->size()));
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

// The worked example of the open message reaches the simulator intact, and
// the simulator's replies are byte for byte what our encoder makes of them
// (the accepted one is the smallest reply of the worked example).
TEST_F(OpenStream, BothMessagesHaveTheSameBytesOnEitherSide) {
  wire::StreamOpenMessage message;
  message.method = "me";
  message.body = hex("02 00000000");
  auto open = wire::encode_open_message(message);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 64u);

  auto accepted = run_coro(io, raw_exchange(io, *open));
  ASSERT_GE(accepted.size(), 18u);
  EXPECT_EQ(to_hex(std::span(accepted).first(18)), to_hex(hex("0e000000 02 01000000 00000000 01000000 01")));
  auto log = control().log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["op"].string, "me");
  EXPECT_EQ(log[0]["body"].string, "0200000000");
  EXPECT_TRUE(log[0]["headers"].array.empty());

  control().fault("me", R"({"kind": "reject", "retryable": true, "reason": "IdempotencyDuplicateInFlight", )"
                        R"("denied": "Forbidden", "detail": "no"})");
  auto rejected = run_coro(io, raw_exchange(io, *open));
  wire::OpenResponse expected;
  expected.detail = "no";
  expected.rejection =
      wire::OpenRejection{wire::RejectionReason::idempotency_duplicate_in_flight, true, std::nullopt, wire::DenyReason::forbidden};
  EXPECT_EQ(to_hex(rejected), to_hex(framed(expected)));
}

TEST_F(OpenStream, HeadersTravelAsTheCallGaveThem) {
  HeaderMap call_headers;
  call_headers.append("X-One", "1");
  call_headers.append("authorization", "second");
  auto result = run_coro(io, test::call_once<test::RegionList>(platform(), "region.list", rpc::ops::region::list::Request{},
                                                               nullptr, call_headers));
  ASSERT_TRUE(result && *result);
  auto log = control().log();
  ASSERT_EQ(log.size(), 1u);
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& pair : log[0]["headers"].array) headers.emplace_back(pair[0].string, pair[1].string);
  // The call's own "authorization" takes the place of the default's.
  const std::vector<std::pair<std::string, std::string>> expected = {{"authorization", "second"}, {"x-one", "1"}};
  EXPECT_EQ(headers, expected);
}

TEST_F(OpenStream, RejectionsKeepWhatTheServerSaid) {
  struct Case {
    const char* method;
    const char* fault;  // for region.list; nullptr for none
    const char* detail;
    std::uint32_t reason;
    bool retryable;
    std::optional<std::uint32_t> denied;
    std::optional<std::string> unsupported_method;
  };
  const Case cases[] = {
      {"region.list", R"({"kind": "reject"})", "server rejected stream open without detail", 0, false, std::nullopt,
       std::nullopt},
      {"region.list", R"({"kind": "reject", "detail": ""})", "", 0, false, std::nullopt, std::nullopt},
      {"region.list", R"({"kind": "reject", "retryable": true, "reason": "IdempotencyStoreUnavailable", "detail": "busy"})",
       "busy", 2, true, std::nullopt, std::nullopt},
      {"region.list", R"({"kind": "reject", "denied": "Unauthenticated", "detail": "who?"})", "who?", 0, false, 0u,
       std::nullopt},
      {"region.list", R"({"kind": "reject", "reason": {"$unknown": 7}, "denied": {"$unknown": 2}})",
       "server rejected stream open without detail", 7, false, 2u, std::nullopt},
      {"vm.nothing", nullptr, "unsupported method: vm.nothing", 0, false, std::nullopt, "vm.nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : c.method);
    control().reset();
    if (c.fault) control().fault("region.list", c.fault);
    auto result = run_coro(io, test::call_once<test::RegionList>(platform(), c.method, rpc::ops::region::list::Request{}));
    ASSERT_FALSE(result);
    const auto* rejected = result.error().as<stream_error::OpenRejected>();
    ASSERT_NE(rejected, nullptr) << result.error().chain();
    EXPECT_EQ(rejected->method, c.method);
    EXPECT_EQ(rejected->detail, c.detail);
    EXPECT_EQ(result.error().to_string(), std::string("server rejected stream open for ") + c.method + ": " + c.detail);
    ASSERT_TRUE(rejected->rejection);
    EXPECT_EQ(static_cast<std::uint32_t>(rejected->rejection->reason), c.reason);
    EXPECT_EQ(rejected->rejection->retryable, c.retryable);
    EXPECT_EQ(is_retryable_stream_error(result.error()), c.retryable);
    EXPECT_EQ(rejected->rejection->denied.has_value(), c.denied.has_value());
    if (c.denied && rejected->rejection->denied) {
      EXPECT_EQ(static_cast<std::uint32_t>(*rejected->rejection->denied), *c.denied);
    }
    EXPECT_EQ(rejected->rejection->unsupported_method, c.unsupported_method);
  }
}

// A bad open reply is a protocol error of the open, retried by callers.
TEST_F(OpenStream, AnOpenReplyThatCannotBeReadIsAProtocolError) {
  const std::pair<const char*, const char*> cases[] = {
      {"01000001", "stream open message too large: 16777217 bytes"},
      {"00000000", "failed to decode stream open message: codec message is empty — no version byte"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    control().reset();
    control().fault("region.list", std::string(R"({"kind": "raw", "stage": "open", "hex": ")") + bytes + "\"}");
    auto result = run_coro(io, test::list_regions(platform()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), std::string("frame protocol error: transport protocol error: ") + text);
    EXPECT_TRUE(is_retryable_stream_error(result.error()));
  }
}

// Every failed open empties the cache, so the next call connects afresh;
// an accepted one leaves the session for the calls after it.
TEST_F(OpenStream, AFailedOpenClearsTheCachedSession) {
  control().fault("region.list", R"({"kind": "reject"})", 3);
  auto handle = platform();
  ASSERT_TRUE(run_coro(io, test::list_regions(handle)));
  ASSERT_TRUE(run_coro(io, test::list_regions(handle)));
  EXPECT_EQ(handle->client.sessions_connected(), 1u);
  EXPECT_FALSE(run_coro(io, test::list_regions(handle)));
  EXPECT_EQ(handle->client.sessions_connected(), 1u);
  ASSERT_TRUE(run_coro(io, test::list_regions(handle)));
  EXPECT_EQ(handle->client.sessions_connected(), 2u);
}

// A cached session that takes no new stream (the server asked to drain it)
// fails the next open's first try: one warning, the cache emptied, a new
// session connected, and the call goes through on the second try.
TEST_F(OpenStream, AStreamThatCannotBeHadReconnectsOnceWithAWarning) {
  control().fault("region.list", R"({"kind": "drain_session"})", 1);
  auto handle = platform();
  ASSERT_TRUE(run_coro(io, test::list_regions(handle)));
  EXPECT_TRUE(sink->events_with("event", "rpc_client_session_reconnect").empty());

  auto result = run_coro(io, test::list_regions(handle));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(handle->client.sessions_connected(), 2u);
  EXPECT_EQ(control().log().size(), 2u);
  const auto warnings = sink->events_with("event", "rpc_client_session_reconnect");
  ASSERT_EQ(warnings.size(), 1u);
  const auto& warning = warnings.front();
  EXPECT_EQ(warning.level, tracing::Level::warn);
  EXPECT_EQ(warning.target, "rpc_transport::client::native");
  EXPECT_EQ(warning.message, "WebTransport stream open failed; reconnecting session");
  const std::vector<tracing::Field> fields = {
      {"event", "rpc_client_session_reconnect"},
      {"method", "region.list"},
      {"error", "failed to open WebTransport stream for region.list: WebTransport session is draining"},
  };
  ASSERT_EQ(warning.fields.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(warning.fields[i].name, fields[i].name);
    EXPECT_EQ(warning.fields[i].value, fields[i].value) << fields[i].name;
  }

  // The new session stays cached for the calls after it.
  ASSERT_TRUE(run_coro(io, test::list_regions(handle)));
  EXPECT_EQ(handle->client.sessions_connected(), 2u);
  EXPECT_EQ(sink->events_with("event", "rpc_client_session_reconnect").size(), 1u);
}

// When the second try fails too, its failure is the open's: one warning
// still, naming the first failure, no third try, and the cache left empty
// for the next call. The first try fails on a draining cached session, or
// on a new one; the second on a session the server closes as the call's
// stream arrives, so the two failures read apart.
TEST_F(OpenStream, ASecondTryThatFailsTooEndsTheOpenAfterOneWarning) {
  struct Case {
    const char* name;
    bool cached;  // the first try finds a session, drained by the call before
  };
  const Case cases[] = {{"a draining cached session", true}, {"no session", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    handle.reset();  // a client of its own, with no session yet
    auto client = platform();
    if (c.cached) {
      control().fault("region.list", R"({"kind": "drain_session"})", 1);
      ASSERT_TRUE(run_coro(io, test::list_regions(client)));
    } else {
      control().command(R"({"cmd": "drain_sessions", "count": 1})");
    }
    const auto calls_before = control().log().size();
    const auto warned_before = sink->events_with("event", "rpc_client_session_reconnect").size();
    control().command(R"({"cmd": "close_sessions", "count": 1, "code": 7, "reason": "closed for the test"})");

    auto result = run_coro(io, test::list_regions(client));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              "frame protocol error: transport protocol error: failed to read stream open message: "
              "WebTransport session closed by peer with code 7: \"closed for the test\"");
    EXPECT_EQ(client->client.sessions_connected(), 2u);  // the session of each try
    EXPECT_EQ(control().log().size(), calls_before);  // the call never reached the server
    const auto warnings = sink->events_with("event", "rpc_client_session_reconnect");
    ASSERT_EQ(warnings.size(), warned_before + 1);
    EXPECT_EQ(warnings.back().message, "WebTransport stream open failed; reconnecting session");
    EXPECT_EQ(test::field_of(warnings.back().fields, "error"),
              "failed to open WebTransport stream for region.list: WebTransport session is draining");

    // Neither session is kept: the next call connects anew, at
    // its first try.
    ASSERT_TRUE(run_coro(io, test::list_regions(client)));
    EXPECT_EQ(client->client.sessions_connected(), 3u);
    EXPECT_EQ(sink->events_with("event", "rpc_client_session_reconnect").size(), warned_before + 1);
  }
}

// The second try's own failure, not the first's, is the open's when the
// reconnect itself fails: here every session it asks for is refused, and
// its connect gives up after its attempts.
TEST_F(OpenStream, AReconnectThatFailsReturnsItsOwnError) {
  control().fault("region.list", R"({"kind": "drain_session"})", 1);
  auto client = platform();
  ASSERT_TRUE(run_coro(io, test::list_regions(client)));
  control().command(R"({"cmd": "refuse_sessions", "count": 3, "status": "503"})");
  const auto warned_before = sink->events_with("event", "rpc_client_session_reconnect").size();

  auto result = run_coro(io, test::list_regions(client));
  ASSERT_FALSE(result);
  const std::string chain = result.error().chain();
  EXPECT_NE(chain.find("failed after 3 attempts"), std::string::npos) << chain;
  EXPECT_NE(chain.find("Last attempt: server refused the WebTransport session with status 503"), std::string::npos)
      << chain;
  EXPECT_EQ(chain.find("draining"), std::string::npos) << chain;
  const auto warnings = sink->events_with("event", "rpc_client_session_reconnect");
  ASSERT_EQ(warnings.size(), warned_before + 1);
  EXPECT_EQ(test::field_of(warnings.back().fields, "error"),
            "failed to open WebTransport stream for region.list: WebTransport session is draining");
  EXPECT_EQ(client->client.sessions_connected(), 1u);

  // The refusals spent, the next call connects anew.
  ASSERT_TRUE(run_coro(io, test::list_regions(client)));
  EXPECT_EQ(client->client.sessions_connected(), 2u);
}

// A call given up before its open message is written sends nothing: a
// stream it got is let go unused, and the open comes back as one that
// succeeded, without a session. It makes no reconnect, logs nothing, and
// leaves the cached session to the calls after it. Given up before the
// open, it gets no stream; gone by the time its stream comes, it lets it
// go.
TEST_F(OpenStream, ACallGivenUpBeforeItsWriteSendsNothingAndLeavesTheCacheAsItIs) {
  struct Case {
    const char* name;
    bool abandoned;  // given up before the open; else gone only by the write
  };
  const Case cases[] = {{"given up before the open", true}, {"gone by the time its stream comes", false}};
  auto client = platform();
  ASSERT_TRUE(run_coro(io, test::list_regions(client)));
  ASSERT_EQ(client->client.sessions_connected(), 1u);
  std::size_t calls = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The calls before are over, and logged all they log.
    ASSERT_EQ(test::closed_spans(io, *sink, "rpc_call", calls).size(), calls);
    const auto logged_before = control().log().size();
    const auto events_before = sink->events().size();
    auto abandon = c.abandoned ? std::make_shared<CallAbandon>() : std::make_shared<CallAbandon>([] { return true; });
    if (c.abandoned) abandon->abandon();
    codec::Buffer body;
    ASSERT_TRUE(codec::encode_versioned(rpc::ops::region::list::Request{}, body));
    AttemptHeaders headers(merge_request_headers(client->default_headers, {}));
    auto opened =
        run_coro(io, open_rpc_stream(*client, "region.list", std::move(headers), std::move(body), abandon.get()));
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_FALSE(opened->session);
    if (c.abandoned) {
      EXPECT_EQ(opened->send.id(), -1);  // no stream at all
    } else {
      // A stream it got, reset: nothing more goes on it.
      EXPECT_GE(opened->send.id(), 0);
      auto written = run_coro(io, opened->send.write(std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_FALSE(written);
    }
    *opened = OpenedStream{};
    EXPECT_EQ(sink->events().size(), events_before);  // no reconnect, nor any other event
    EXPECT_EQ(control().log().size(), logged_before);

    // The cached session serves the next call.
    ASSERT_TRUE(run_coro(io, test::list_regions(client)));
    ++calls;
    EXPECT_EQ(client->client.sessions_connected(), 1u);
  }
}

}  // namespace
}  // namespace ze::rpc_transport
