/*
 * Shares one cached session among the calls of a client and turns it into streams. connect_session
 * reuses the cached session or makes a new one under cache_mutex, then opens the stream after the
 * lock is released, so a wait for stream credit holds up no other call. live_session is the path
 * that never waits for the lock, and stream_on turns what an open gave into the result on either
 * path. When an attempt fails, await_session_lock empties the cache, and the next call connects
 * afresh.
 */
#include "rpc_transport/client/rpc_client.h"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "rpc_transport/client/call_abandon.h"
#include "rpc_transport/log_target.h"
#include "runtime/async_mutex.h"
#include "support/weak_registry.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;


asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple hands back the timer's error code as a value, so a cancelled wait ends here without
  // throwing.
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

struct RpcClient::Inner {
  Inner(asio::io_context& io_context, std::string endpoint_url, quic::ClientConfig client_config,
        quic::Target session_target)
      : io(io_context),
        url(std::move(endpoint_url)),
        config(std::move(client_config)),
        target(std::move(session_target)) {}
  // Runs when the last holder of Inner lets go, which may be a coroutine that copied inner_ rather
  // than the client itself. Calls still registered by let_go_with_client are abandoned then.
  ~Inner() {
    for (const auto& call : finished.close_and_forget()) call->abandon();
  }

  // Held by reference: the io_context must outlive every holder of Inner.
  asio::io_context& io;
  // The redacted text of the endpoint, for reporting only; connections are made from `target`.
  const std::string url;
  const quic::ClientConfig config;
  const quic::Target target;
  mutable runtime::AsyncMutex cache_mutex;
  // Callers keep their own reference, so emptying the cache never ends a session that a call is
  // still using.
  std::shared_ptr<CachedSession> cached;  // guarded by cache_mutex
  std::atomic<std::uint64_t> connects{0};
  std::atomic<std::chrono::nanoseconds::rep> finished_wait{
      std::chrono::duration_cast<std::chrono::nanoseconds>(kFinishedCallWait).count()};
  std::atomic<std::chrono::nanoseconds::rep> finished_total{
      std::chrono::duration_cast<std::chrono::nanoseconds>(kFinishedCallTotal).count()};
  support::WeakRegistry<CallAbandon> finished;  // calls reading on past their reply
};

Result<RpcClient, TransportError> RpcClient::create(asio::io_context& io, const url::Url& endpoint,
                                                    quic::ClientConfig config) {
  if (endpoint.scheme() != "https") {
    return fail(TransportError(transport_error::InvalidEndpoint{url::redacted(endpoint), "WebTransport endpoints must use https"}));
  }
  if (endpoint.hostname().empty()) {
    return fail(TransportError(transport_error::InvalidEndpoint{url::redacted(endpoint), "WebTransport endpoint is missing a host"}));
  }
  quic::Target target;
  std::string host(endpoint.hostname());
  // An IPv6 literal loses its brackets: "[::1]" has 5 characters, so substr(1, 3) leaves "::1". A
  // bare "[]" stays as it is, since the size must exceed 2.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  target.host = std::move(host);
  target.port = endpoint.port_or_default().value_or(443);
  // The query travels with the path; a fragment is not carried over.
  target.path = std::string(endpoint.pathname()) + std::string(endpoint.search());
  return RpcClient(std::make_shared<Inner>(io, url::redacted(endpoint), std::move(config), std::move(target)));
}

const std::string& RpcClient::url() const { return inner_->url; }
asio::io_context& RpcClient::io() const { return inner_->io; }
std::uint64_t RpcClient::sessions_connected() const { return inner_->connects.load(); }

FinishedCallWait RpcClient::finished_call_wait() const {
  return {std::chrono::nanoseconds(inner_->finished_wait.load(std::memory_order_relaxed)),
          std::chrono::nanoseconds(inner_->finished_total.load(std::memory_order_relaxed))};
}

// The two limits are stored one after the other, so a concurrent finished_call_wait may pair a new
// each_frame with the old in_all. Relaxed order is enough because neither value publishes other
// data.
void RpcClient::set_finished_call_wait(std::chrono::nanoseconds each_frame, std::chrono::nanoseconds in_all) const {
  inner_->finished_wait.store(each_frame.count(), std::memory_order_relaxed);
  inner_->finished_total.store(in_all.count(), std::memory_order_relaxed);
}

void RpcClient::let_go_with_client(const std::shared_ptr<CallAbandon>& call) const {
  inner_->finished.add(call);
}

// `stop` reaches only the stream open at the end. The wait for the lock, the connect and its
// back-off run on regardless, and a session they make is cached for later calls.
asio::awaitable<Result<ConnectedStream, TransportError>> RpcClient::connect_session(const url::Url& report_url,
                                                                                   std::string_view method,
                                                                                   quic::OpenStop* stop) const {
  // This copy keeps Inner, and the mutex in it, alive across every suspension below, even if the
  // client goes away meanwhile.
  auto inner = inner_;
  std::shared_ptr<CachedSession> session;
  {
    // A free lock is taken without queueing (and without a coroutine), as
    // it is on every call to a connected session; otherwise in line.
    std::optional<runtime::AsyncMutex::Guard> guard = inner->cache_mutex.try_lock();
    if (!guard) {
      auto queued = co_await inner->cache_mutex.lock();
      guard.emplace(std::move(queued));
    }
    if (inner->cached) {
      if (auto reason = inner->cached->session.close_reason()) {
        tracing::event(tracing::Level::warn, kClientTarget, "discarding closed cached WebTransport session before reuse",
                       {{"event", "rpc_client_session_evicted"}, {"reason", reason->message}});
        inner->cached.reset();
      } else {
        session = inner->cached;
      }
    }
    // The lock stays held while connecting, so calls arriving meanwhile queue and then reuse the
    // new session instead of each making one. If every attempt fails, the next in line starts its
    // own round.
    if (!session) {
      const auto start = std::chrono::steady_clock::now();
      std::string last_detail;
      std::optional<quic::Session> connected;
      std::uint32_t attempts = 0;  // made, which an exit may cut short
      for (std::uint32_t attempt = 1; attempt <= kSessionConnectAttempts && !connected; ++attempt) {
        attempts = attempt;
        asio::steady_timer deadline(co_await asio::this_coro::executor, kSessionConnectTimeout);
        // Whichever finishes first cancels the other. Index 0 means connect finished, with a
        // session or an error, so a refused connect is handled at once rather than at the
        // deadline.
        auto outcome = co_await (quic::connect(inner->io, inner->config, inner->target) ||
                                 deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (outcome.index() == 0) {
          auto& result = std::get<0>(outcome);
          if (result) {
            connected = std::move(*result);
            break;
          }
          last_detail = result.error().message;
        } else {
          last_detail = "no response within " + std::to_string(kSessionConnectTimeout.count()) + "s";
        }
        // Once the process is exiting, no session connects again.
        if (quic::exiting()) break;
        if (attempt < kSessionConnectAttempts) {
          tracing::event(tracing::Level::warn, kClientTarget, "WebTransport session-connect attempt failed; retrying",
                         {{"event", "rpc_client_session_connect_retry"},
                          {"attempt", std::to_string(attempt)},
                          {"max_attempts", std::to_string(kSessionConnectAttempts)},
                          {"error", last_detail}});
          // The back-off grows by a second each time and is skipped after the last attempt: with
          // three attempts, the waits are 1 s and 2 s.
          co_await sleep_for(std::chrono::seconds(attempt));
          // An exit that began during the back-off makes no further attempt.
          if (quic::exiting()) break;
        }
      }
      if (!connected) {
        // The elapsed time includes the back-off waits, and the detail is that of the last attempt
        // only.
        auto detail = std::make_shared<SessionConnectExhaustedDetail>(SessionConnectExhaustedDetail{
            url::redacted(report_url), attempts, std::chrono::steady_clock::now() - start,
            kSessionConnectTimeout, std::move(last_detail)});
        co_return fail(TransportError(transport_error::SessionConnectExhausted{std::move(detail)}));
      }
      ++inner->connects;
      // Must come before the next line, which moves the session out of `connected`.
      auto lanes = spawn_datagram_dispatch(inner->io.get_executor(), *connected, "rpc-client");
      session = std::make_shared<CachedSession>(std::move(*connected), std::move(lanes));
      // Cached before this call has its stream: a failed open does not by itself remove the
      // session here.
      inner->cached = session;
    }
  }

  // Stream credit may be exhausted; the open waits for it, within a limit.
  auto stream = co_await session->session.open_stream(open_stream_deadline(), stop);
  co_return stream_on(std::move(session), std::move(stream), method);
}

// Null covers three cases alike: nothing cached, a closed session, or a lock held by another call,
// perhaps one that is connecting. The session returned may still close before its stream is
// opened.
std::shared_ptr<CachedSession> RpcClient::live_session() const {
  auto guard = inner_->cache_mutex.try_lock();
  if (!guard) return nullptr;
  // A closed session is left to connect_session, which evicts and reports it.
  if (!inner_->cached || inner_->cached->session.close_reason()) return nullptr;
  return inner_->cached;
}

Result<ConnectedStream, TransportError> RpcClient::stream_on(std::shared_ptr<CachedSession> session,
                                                             Result<quic::Stream, quic::Error> stream,
                                                             std::string_view method) {
  if (!stream) {
    // A passed deadline becomes a Timeout naming the limit; any other failure keeps the stream
    // error's own message.
    if (stream.error().code == quic::ErrorCode::deadline_passed) {
      return fail(TransportError(
          transport_error::Timeout{TransportTimer::stream_open, std::string(method), kStreamOpenTimeout}));
    }
    return fail(TransportError(transport_error::Open{std::string(method), stream.error().message}));
  }
  return ConnectedStream{std::move(session), std::move(*stream)};
}

asio::awaitable<void> RpcClient::await_session_lock() const {
  auto inner = inner_;
  // Declared before the guard, so it is destroyed after it: if this is the last reference, the
  // session is torn down with the lock already released.
  std::shared_ptr<CachedSession> dropped;
  auto guard = co_await inner->cache_mutex.lock();
  // The move leaves `cached` null, which makes the next connect_session connect.
  dropped = std::move(inner->cached);
}

}  // namespace ze::rpc_transport
