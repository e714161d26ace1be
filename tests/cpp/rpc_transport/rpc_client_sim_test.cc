// The session cache of RpcClient against the simulator: one connect shared
// by concurrent calls, eviction of a session the server closed, emptying
// the cache, and pinned connections to the agent endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/rpc_sim.h"
#include "rpc_types/ops/forward.h"
#include "rpc_types/ops/vm.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using test::control;
using test::field_of;
using test::list_regions;
using test::run_coro;
using test::sim;

class SessionCache : public test::SimTest {};

TEST_F(SessionCache, ConcurrentCallsShareOneConnect) {
  constexpr int kCalls = 24;
  auto handle = platform();
  std::atomic<int> finished{0}, succeeded{0};
  // The calls run on four threads of their own while the connection stays
  // on the one thread that runs `io`: every call reaches it across threads.
  asio::io_context callers;
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(callers, [&]() -> asio::awaitable<void> {
      auto result = co_await list_regions(handle);
      if (result && *result) ++succeeded;
      ++finished;
    }, asio::detached);
  }
  auto callers_work = asio::make_work_guard(callers);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) workers.emplace_back([&] { callers.run(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished < kCalls && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
  // The tasks close their spans after the replies, still on the callers'
  // threads.
  auto spans = test::closed_spans(io, *sink, "rpc_call", kCalls);
  callers_work.reset();
  callers.stop();
  for (auto& w : workers) w.join();
  EXPECT_EQ(succeeded, kCalls);
  EXPECT_EQ(handle->client.sessions_connected(), 1u);
  EXPECT_EQ(control().log().size(), static_cast<std::size_t>(kCalls));

  ASSERT_EQ(spans.size(), static_cast<std::size_t>(kCalls));
  for (const auto& span : spans) EXPECT_EQ(field_of(span.fields, "rpc.conn_id"), field_of(spans[0].fields, "rpc.conn_id"));
}

TEST_F(SessionCache, ASessionTheServerClosedIsEvictedAndReplaced) {
  control().fault("region.list", R"({"kind": "close_session"})", 2);
  auto handle = platform();
  ASSERT_TRUE(run_coro(io, list_regions(handle)));
  EXPECT_FALSE(run_coro(io, list_regions(handle)));
  EXPECT_EQ(handle->client.sessions_connected(), 1u);
  EXPECT_TRUE(sink->events_with("event", "rpc_client_session_evicted").empty());

  auto third = run_coro(io, list_regions(handle));
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_TRUE(*third);
  EXPECT_EQ(handle->client.sessions_connected(), 2u);
  auto evicted = sink->events_with("event", "rpc_client_session_evicted");
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(evicted[0].level, tracing::Level::warn);
  EXPECT_EQ(evicted[0].target, "rpc_transport::client::native");
  EXPECT_EQ(evicted[0].message, "discarding closed cached WebTransport session before reuse");
  auto reason = field_of(evicted[0].fields, "reason");
  ASSERT_TRUE(reason);
  EXPECT_FALSE(reason->empty());
}

// After the cache is emptied the next stream gets a new session, while a
// call that holds the old one finishes on it; once the last holder lets it
// go, the old session is closed rather than left to the idle timeout.
TEST_F(SessionCache, EmptyingTheCacheLeavesHeldSessionsWorkingUntilReleased) {
  auto handle = platform();
  auto first = run_coro(io, handle->client.connect_session(handle->endpoint, "region.list"));
  ASSERT_TRUE(first) << first.error().to_string();
  run_coro(io, [](RpcClient client) -> asio::awaitable<bool> {
    co_await client.await_session_lock();
    co_return true;
  }(handle->client));
  auto second = run_coro(io, handle->client.connect_session(handle->endpoint, "region.list"));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_NE(first->session, second->session);
  EXPECT_EQ(handle->client.sessions_connected(), 2u);

  // A whole call on the stream of the old session.
  wire::StreamOpenMessage message;
  message.method = "region.list";
  message.body = {0x02, 0x00, 0x00, 0x00, 0x00};
  auto open = wire::encode_open_message(message);
  ASSERT_TRUE(open);
  ASSERT_TRUE(run_coro(io, first->stream.send.write(*open)));
  first->stream.send.finish();
  auto response = run_coro(io, read_open_response(first->stream.recv, wire::kMaxOpenResponseLen));
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_TRUE(response->accepted);
  std::optional<rpc::RpcResult<test::RegionList>> reply;
  for (;;) {
    auto frame = run_coro(io, read_lane_frame(first->stream.recv, kMaxFrameLen));
    if (!frame) break;
    if (frame->lane == 0) {
      auto decoded = rpc::decode_result<test::RegionList>(frame->payload);
      ASSERT_TRUE(decoded);
      reply = std::move(*decoded);
    }
  }
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->regions.size(), 3u);

  quic::Session old_session = first->session->session;
  { ConnectedStream released = std::move(*first); }
  EXPECT_TRUE(test::run_until(io, [&] { return old_session.close_reason().has_value(); }));
  EXPECT_FALSE(second->session->session.close_reason());
}

TEST_F(SessionCache, OnlyHttpsEndpointsAreAccepted) {
  auto endpoint = url::parse("http://127.0.0.1:1/rpc");
  ASSERT_TRUE(endpoint);
  auto tls = quic::TlsConfig::native_roots({});
  ASSERT_TRUE(tls);
  auto client = RpcClient::create(io, *endpoint, quic::ClientConfig{*tls});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().to_string(),
            "invalid WebTransport endpoint http://127.0.0.1:1/rpc: WebTransport endpoints must use https");
}

class Pinning : public test::SimTest {};

TEST_F(Pinning, APinnedClientReachesTheAgent) {
  // The agent serves only a capability the platform minted for the call.
  rpc::ops::vm::connect_token::Request mint;
  mint.audience = rpc::connect_audience::UdpPortForward{53};
  using Minted = rpc::ops::vm::connect_token::Success;
  auto minted = run_coro(io, test::call_once<Minted>(platform(), "vm.connect_token", mint));
  ASSERT_TRUE(minted && *minted);
  // As a direct connection, the pinned client sends the capability alone.
  auto pinned = test::sim_handle(io, test::parse_fingerprint(sim().agent_fingerprint));
  rpc_transport::HeaderMap capability;
  capability.insert("authorization", "Bearer " + (*minted)->jwt);
  auto agent = std::make_shared<const rpc_transport::TransportHandle>(
      rpc_transport::TransportHandle{pinned->client, pinned->endpoint, std::move(capability)});
  rpc::PortForwardPlan plan{codec::Uuid{}, 53};
  auto result = run_coro(io, test::call_once<codec::Unit>(agent, "udp_port_forward", plan));
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_TRUE(*result);
  auto log = control().log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["endpoint"].string, "agent");
}

// A server whose certificate does not hash to the pin is refused on every
// attempt; the text names the pin, and the cache stays empty.
TEST_F(Pinning, AnotherCertificateIsRefusedWithTheFingerprintText) {
  auto pin = test::parse_fingerprint(sim().agent_fingerprint);
  pin[0] ^= 0xFF;
  auto agent = test::sim_handle(io, pin);
  auto connected = run_coro(io, agent->client.connect_session(agent->endpoint, "region.list"), std::chrono::seconds(30));
  ASSERT_FALSE(connected);
  const auto* exhausted = connected.error().as<transport_error::SessionConnectExhausted>();
  ASSERT_NE(exhausted, nullptr) << connected.error().chain();
  EXPECT_EQ(exhausted->detail->attempts, 3u);
  EXPECT_EQ(exhausted->detail->url, agent->endpoint.href());
  EXPECT_NE(connected.error().chain().find("server cert fingerprint did not match the value published by ze-server"),
            std::string::npos)
      << connected.error().chain();
  EXPECT_EQ(agent->client.sessions_connected(), 0u);

  auto retries = sink->events_with("event", "rpc_client_session_connect_retry");
  ASSERT_EQ(retries.size(), 2u);
  for (std::size_t i = 0; i < retries.size(); ++i) {
    EXPECT_EQ(field_of(retries[i].fields, "attempt"), std::to_string(i + 1));
    EXPECT_EQ(field_of(retries[i].fields, "max_attempts"), "3");
    EXPECT_NE(field_of(retries[i].fields, "error")->find("server cert fingerprint did not match"), std::string::npos);
  }
}

}  // namespace
}  // namespace ze::rpc_transport
