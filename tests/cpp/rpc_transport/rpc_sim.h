// What the transport's simulator tests share: a handle on the simulator's
// RPC endpoint (or its agent), one call task run the way the client core
// runs it, and waits that let detached tasks finish.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "codec/codec.h"
#include "rpc_transport/client/call_task.h"
#include "rpc_transport/quic/run_coro.h"
#include "rpc_transport/quic/sim_process.h"
#include "rpc_transport/sim_control.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/region.h"
#include "tracing/tracing.h"

namespace ze::test {

// An RpcClient handle on "https://host:port/rpc" of the platform endpoint,
// trusting the simulator's CA; `pin` instead pins a fingerprint and goes to
// the agent endpoint.
std::shared_ptr<const rpc_transport::TransportHandle> sim_handle(boost::asio::io_context& io,
                                                                 std::optional<quic::Sha256> pin = std::nullopt);

quic::Sha256 parse_fingerprint(const std::string& hex);

// One attempt of `method`, as the unary call spawns it: the task runs
// detached and the caller awaits only the reply channel.
template <class S, class Request>
boost::asio::awaitable<rpc_transport::CallResult<S>> call_once(
    std::shared_ptr<const rpc_transport::TransportHandle> handle, std::string method, Request request,
    std::shared_ptr<tracing::Span> span = nullptr, rpc_transport::HeaderMap headers = {}) {
  codec::Buffer body;
  if (auto encoded = codec::encode_versioned(request, body); !encoded) {
    co_return fail(rpc_transport::StreamError::protocol("test request encode failed"));
  }
  if (!span) span = rpc_transport::rpc_call_span(method);
  // No co_await inside the spawning expression: g++ 12 mishandles
  // temporaries that live across one.
  auto executor = co_await boost::asio::this_coro::executor;
  auto [sender, receiver] = runtime::make_reply_once<rpc_transport::CallResult<S>>();
  rpc_transport::CallInputs inputs{handle, method, rpc_transport::merge_request_headers(handle->default_headers, headers),
                                   std::move(body), std::move(span), nullptr};
  boost::asio::co_spawn(executor,
                        rpc_transport::rpc_call_task<S>(std::move(inputs), rpc_transport::ReplySlot<S>{std::move(sender), {}}),
                        boost::asio::detached);
  auto value = co_await receiver.recv();
  if (!value) co_return fail(rpc_transport::StreamError::protocol("reply resolved without a value"));
  co_return std::move(*value);
}

using RegionList = rpc::ops::region::list::Success;

inline boost::asio::awaitable<rpc_transport::CallResult<RegionList>> list_regions(
    std::shared_ptr<const rpc_transport::TransportHandle> handle, std::shared_ptr<tracing::Span> span = nullptr) {
  return call_once<RegionList>(std::move(handle), "region.list", rpc::ops::region::list::Request{}, std::move(span));
}

// Runs `io` until `done` holds or `limit` passes; returns `done()`.
bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// The closed spans named `name`, once at least `count` of them have closed
// (running `io` meanwhile, up to 5 s).
std::vector<tracing::SpanRecord> closed_spans(boost::asio::io_context& io, const tracing::CapturingSink& sink,
                                              std::string_view name, std::size_t count = 1);

// A field's value in a span record or event; nothing when absent.
std::optional<std::string> field_of(const std::vector<tracing::Field>& fields, std::string_view name);

// A test against the simulator: faults and log cleared, every event and
// span captured, the handles gone and their closes run before the
// io_context goes.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { control().reset(); }
  void TearDown() override {
    handle.reset();
    agent_handle.reset();
    drain(io);
  }

  std::shared_ptr<const rpc_transport::TransportHandle> platform() {
    if (!handle) handle = sim_handle(io);
    return handle;
  }
  // The agent endpoint, which alone answers the agent's operations.
  std::shared_ptr<const rpc_transport::TransportHandle> agent() {
    if (!agent_handle) agent_handle = sim_handle(io, parse_fingerprint(sim().agent_fingerprint));
    return agent_handle;
  }
  std::vector<tracing::Event> events_named(std::string_view message) const {
    std::vector<tracing::Event> out;
    for (auto& e : sink->events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }

  boost::asio::io_context io;
  std::shared_ptr<tracing::CapturingSink> sink = std::make_shared<tracing::CapturingSink>();
  tracing::ScopedSink scoped_sink{sink};
  std::shared_ptr<const rpc_transport::TransportHandle> handle;
  std::shared_ptr<const rpc_transport::TransportHandle> agent_handle;
};

}  // namespace ze::test
