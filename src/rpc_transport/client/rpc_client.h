// The transport's handle on one WebTransport endpoint (the platform's RPC
// endpoint, or one machine's agent) and its cache of one live session.
//
// Copies share the endpoint and the cache. Thread contract: every member may
// be called from any runtime thread; the cache is behind an asynchronous
// mutex held through a whole connect loop, so concurrent calls share one
// connect; stream opens run outside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rpc_transport/datagram.h"
#include "rpc_transport/errors.h"
#include "rpc_transport/quic/client.h"
#include "support/url.h"

namespace boost::asio {
class io_context;
}

namespace ze::rpc_transport {

inline constexpr std::size_t kMaxFrameLen = 64 * 1024 * 1024;
inline constexpr std::uint32_t kSessionConnectAttempts = 3;
inline constexpr std::chrono::seconds kSessionConnectTimeout{7};
inline constexpr std::chrono::seconds kStreamOpenTimeout{10};
// How long a call whose final reply has come, and whose data nobody is left
// to take, waits for its next frame before it stops reading, and how long it
// reads on in all: a peer that keeps such a stream open, or trickles a frame
// now and then, would otherwise hold a stream of the session's limit, and
// the session, for good.
inline constexpr std::chrono::seconds kFinishedCallWait{10};
inline constexpr std::chrono::seconds kFinishedCallTotal{30};

// The two bounds of a finished call's read-on.
struct FinishedCallWait {
  std::chrono::nanoseconds each_frame;
  std::chrono::nanoseconds in_all;
};

// One connected session with its datagram registry. The cache holds one
// reference and every call that opened a stream on it another (an ingress
// writer still sending a call's data too); when the last goes, the session
// is closed (an evicted session does not linger), but only once its streams
// owe the peer nothing: a stream whose writer has just finished may still
// have up to 1 MiB and its end unacknowledged. The session core holds
// itself (and its connection) for that drain, bounded as quic/drain.h says,
// so an evicted or dropped session keeps no cache entry meanwhile; the
// process's exit waits for draining sessions as for every other (they stay
// in the registry it closes) and closes them once they are done or the
// same bounds are over.
struct CachedSession {
  CachedSession(quic::Session s, std::shared_ptr<DatagramLanes> lanes)
      : session(std::move(s)), datagram_lanes(std::move(lanes)) {}
  ~CachedSession() { session.close(); }
  CachedSession(const CachedSession&) = delete;
  CachedSession& operator=(const CachedSession&) = delete;

  quic::Session session;
  std::shared_ptr<DatagramLanes> datagram_lanes;
};

class CallAbandon;

struct ConnectedStream {
  std::shared_ptr<CachedSession> session;
  quic::Stream stream;
};

class RpcClient {
 public:
  // Validates the endpoint ("https" with a host). `io` must outlive the
  // client. The TLS configuration is the caller's: native roots, roots plus
  // a CA file, or a fingerprint pin; a routing id routes connection ids.
  static Result<RpcClient, TransportError> create(boost::asio::io_context& io, const url::Url& endpoint,
                                                  quic::ClientConfig config);

  // The endpoint as diagnostics show it (a password as "***").
  const std::string& url() const;
  std::size_t max_frame_len() const { return kMaxFrameLen; }
  std::uint32_t max_open_response_len() const { return wire::kMaxOpenResponseLen; }
  boost::asio::io_context& io() const;

  // The cached session (connecting one with up to three attempts of 7 s when
  // there is none or it has closed) and a new bidirectional stream on it.
  // `report_url` names the endpoint in errors; `method` the call; `stop`
  // (may be null) gives the wait for the stream up.
  boost::asio::awaitable<Result<ConnectedStream, TransportError>> connect_session(
      const url::Url& report_url, std::string_view method, quic::OpenStop* stop = nullptr) const;

  // The cached session when it is open and the cache is free at once, else
  // null: the path of nearly every call, without a coroutine. The caller
  // then awaits the stream itself (open_stream_deadline, stream_on) and
  // goes through connect_session only when this gives nothing.
  std::shared_ptr<CachedSession> live_session() const;
  static quic::Deadline open_stream_deadline() { return std::chrono::steady_clock::now() + kStreamOpenTimeout; }
  // What connect_session makes of the stream open on `session`: the
  // connected stream, or the failure as a transport error of `method`.
  static Result<ConnectedStream, TransportError> stream_on(std::shared_ptr<CachedSession> session,
                                                          Result<quic::Stream, quic::Error> stream,
                                                          std::string_view method);

  // How long a finished call waits for its next frame and reads on in all
  // (kFinishedCallWait and kFinishedCallTotal unless changed). The setter
  // is for tests, which cannot wait 10 s; it applies to the calls that
  // start reading on after it. Any thread.
  FinishedCallWait finished_call_wait() const;
  void set_finished_call_wait(std::chrono::nanoseconds each_frame,
                              std::chrono::nanoseconds in_all = kFinishedCallTotal) const;

  // Lets `call` go (CallAbandon::abandon) when the last copy of this client
  // goes: a finished call that only reads on to its stream's end holds no
  // copy, so a dropped client takes such calls with it at once instead of
  // leaving their streams, and its connection, to the peer. Calls already
  // over are forgotten on the way. Any thread.
  void let_go_with_client(const std::shared_ptr<CallAbandon>& call) const;

  // Empties the cache; calls that hold the old session keep using it.
  boost::asio::awaitable<void> await_session_lock() const;

  // Test support: the number of sessions connected so far.
  std::uint64_t sessions_connected() const;

 private:
  struct Inner;
  explicit RpcClient(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace ze::rpc_transport
