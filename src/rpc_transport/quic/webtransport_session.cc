#include "rpc_transport/quic/webtransport_session.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <type_traits>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include "rpc_transport/quic/tls_gnutls.h"
#include "rpc_transport/quic/varint.h"
#include "support/debug_text.h"
#include "support/random.h"
#include "tracing/tracing.h"

namespace ze::quic {

namespace asio = boost::asio;
using asio::ip::udp;
using h3::H3Error;

namespace {

// A writer waits while its stream holds this much unacknowledged data: deep
// enough to keep a fast path busy, shallow enough that a slow reader on the
// other side holds the writer back.
constexpr std::uint64_t kSendHighWater = 1 << 20;
constexpr std::size_t kMaxQueuedDatagrams = 256;
// Map nodes of closed streams kept for the next streams: as many as a
// client's calls in flight in the usual case.
constexpr std::size_t kSpareStreamNodes = 16;
// A stream's lent frames share one buffer. It starts at kLentBufferStart
// (an open reply, a trace event and most replies fit it) and is kept for the
// next frame up to kMaxLentBuffer: a reply's size, not a bulk transfer's.
constexpr std::size_t kLentBufferStart = 2 << 10;
constexpr std::size_t kMaxLentBuffer = 64 << 10;
// Receive and lent buffers of streams whose reader is gone, kept for the
// streams opened next: as many as the stream map keeps nodes, each at most
// kMaxSpareBuffer, so an idle session holds at most 512 KiB of them.
constexpr std::size_t kSpareBuffers = kSpareStreamNodes;
constexpr std::size_t kMaxSpareBuffer = 16 << 10;
constexpr std::uint64_t kMaxSettingsFrame = 16 << 10;
constexpr std::uint64_t kMaxHeadersFrame = 64 << 10;
// How long a closed session keeps its connection for the peer to read the
// CLOSE capsule and end the CONNECT stream in return.
constexpr std::chrono::milliseconds kCloseLinger{200};
// How often a session waiting to close looks at what its streams still owe.
constexpr std::chrono::milliseconds kDrainPoll{50};
constexpr const char* kQuicTarget = "rpc_transport::quic";

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

Error cancelled_error() { return make_error(ErrorCode::cancelled, "operation cancelled"); }

Error deadline_error() { return make_error(ErrorCode::deadline_passed, "deadline passed"); }

bool passed(Deadline deadline) {
  return deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline;
}

FrameShortfall frame_failure(Error e) { return FrameShortfall{FrameShortfall::Kind::failed, std::move(e)}; }

std::string authority(const Target& t) {
  std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  return t.port == 443 ? host : host + ":" + std::to_string(t.port);
}

Error peer_code_error(ErrorCode code, const char* what, std::uint64_t h3_code) {
  // The peer's session is gone while the stream lived: that is the
  // session's end, not this stream's.
  if (h3_code == wt::kSessionGone) {
    return make_error(ErrorCode::session_closed,
                      std::string("WebTransport session closed by peer (") + what + ")");
  }
  if (const auto app = wt::http_to_app_error(h3_code)) {
    return make_error(code, std::string(what) + " with code " + std::to_string(*app), *app);
  }
  return make_error(code, std::string(what) + " with HTTP/3 code " + hex(h3_code));
}

H3Error unexpected_frame(std::uint64_t type, const char* where) {
  return H3Error{h3::kFrameUnexpected, "frame type " + hex(type) + " on the " + where};
}

}  // namespace

// The server's control stream: SETTINGS first and once, GOAWAY, nothing of
// a request stream; unknown frame types are skipped unread.
class WebTransportSession::ControlSink final : public h3::FrameReader::Sink {
 public:
  explicit ControlSink(WebTransportSession& session) : s_(session) {}

  Result<void, H3Error> on_frame_header(std::uint64_t type, std::uint64_t length) override {
    if (!got_settings_ && type != h3::kFrameSettings) {
      return fail(H3Error{h3::kMissingSettings, "control stream does not start with SETTINGS"});
    }
    switch (type) {
      case h3::kFrameSettings:
        if (got_settings_) return fail(H3Error{h3::kFrameUnexpected, "second SETTINGS frame"});
        if (length > kMaxSettingsFrame) {
          return fail(H3Error{h3::kExcessiveLoad, "oversized SETTINGS frame"});
        }
        break;
      case h3::kFrameGoaway:
        if (length > 8) return fail(H3Error{h3::kFrameError, "malformed GOAWAY frame"});
        break;
      case h3::kFrameData:
      case h3::kFrameHeaders:
      case h3::kFramePushPromise:
      case h3::kFrameMaxPushId:
        return fail(unexpected_frame(type, "control stream"));
      default:
        if (h3::is_reserved_http2_frame(type)) return fail(unexpected_frame(type, "control stream"));
        break;
    }
    buf_.clear();
    return {};
  }

  Result<void, H3Error> on_frame_payload(std::uint64_t type, std::span<const std::uint8_t> piece,
                                         bool end) override {
    if (type != h3::kFrameSettings && type != h3::kFrameGoaway) return {};
    buf_.insert(buf_.end(), piece.begin(), piece.end());
    if (!end) return {};
    if (type == h3::kFrameSettings) {
      got_settings_ = true;
      auto parsed = h3::parse_settings(buf_);
      if (!parsed) return fail(std::move(parsed.error()));
      s_.on_peer_settings(*parsed);
      return {};
    }
    const auto id = varint::read(buf_);
    if (!id || id->size != buf_.size()) {
      return fail(H3Error{h3::kFrameError, "malformed GOAWAY frame"});
    }
    // The server is going away: calls in flight finish, new ones go to a
    // new connection.
    s_.draining_ = true;
    return {};
  }

 private:
  WebTransportSession& s_;
  bool got_settings_ = false;
  std::vector<std::uint8_t> buf_;
};

// The session's CONNECT stream: the response HEADERS, then DATA frames
// holding capsules. Frames of other streams are connection errors.
class WebTransportSession::ConnectSink final : public h3::FrameReader::Sink {
 public:
  explicit ConnectSink(WebTransportSession& session) : s_(session) {}

  Result<void, H3Error> on_frame_header(std::uint64_t type, std::uint64_t length) override {
    buf_.clear();
    switch (type) {
      case h3::kFrameHeaders:
        if (length > kMaxHeadersFrame) {
          return fail(H3Error{h3::kExcessiveLoad, "oversized HEADERS frame"});
        }
        break;
      case h3::kFrameData:
        if (s_.state_ != State::established) {
          return fail(H3Error{h3::kFrameUnexpected, "DATA frame before the response"});
        }
        break;
      case h3::kFramePushPromise:
        return fail(H3Error{h3::kIdError, "PUSH_PROMISE although no push was allowed"});
      case h3::kFrameSettings:
      case h3::kFrameGoaway:
      case h3::kFrameMaxPushId:
      case h3::kFrameCancelPush:
        return fail(unexpected_frame(type, "CONNECT stream"));
      default:
        if (h3::is_reserved_http2_frame(type)) return fail(unexpected_frame(type, "CONNECT stream"));
        break;
    }
    return {};
  }

  Result<void, H3Error> on_frame_payload(std::uint64_t type, std::span<const std::uint8_t> piece,
                                         bool end) override {
    if (type == h3::kFrameData) {
      std::vector<wt::CapsuleReader::Capsule> capsules;
      if (auto r = s_.capsule_reader_.feed(piece, capsules); !r) return r;
      for (const auto& c : capsules) s_.on_capsule(c);
      return {};
    }
    if (type != h3::kFrameHeaders) return {};
    buf_.insert(buf_.end(), piece.begin(), piece.end());
    if (!end || s_.state_ != State::awaiting_response) return {};  // trailers carry nothing
    auto headers = s_.qpack_decoder_.decode(*s_.connect_stream_, buf_);
    if (!headers) return fail(std::move(headers.error()));
    s_.on_response(*headers);
    return {};
  }

 private:
  WebTransportSession& s_;
  std::vector<std::uint8_t> buf_;
};

WebTransportSession::WebTransportSession(asio::io_context& io, const ClientConfig& config,
                                         Target target)
    : strand_(io.get_executor()),
      wake_(wake_service(strand_)),
      config_(config),
      target_(std::move(target)),
      conn_(strand_, config.tls,
            ConnectionConfig{config.keep_alive, config.idle_timeout, config.handshake_timeout,
                             config.routing_id},
            *this),
      control_sink_(std::make_unique<ControlSink>(*this)),
      connect_sink_(std::make_unique<ConnectSink>(*this)),
      state_changed_(wake_),
      datagram_ready_(wake_),
      deadline_timer_(strand_) {}

WebTransportSession::~WebTransportSession() = default;

// -- establishing --

asio::awaitable<Result<udp::endpoint, Error>> WebTransportSession::resolve() {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(target_.host, ec);
  if (!ec) co_return udp::endpoint(address, target_.port);

  // The resolver cannot be cancelled mid-lookup, so it reports into shared
  // state and a cancelled caller leaves without waiting for it.
  struct Lookup {
    explicit Lookup(const Strand& strand) : done(strand), resolver(strand) {}
    Notifier done;
    udp::resolver resolver;
    std::optional<Result<udp::endpoint, Error>> result;
  };
  auto lookup = std::make_shared<Lookup>(strand_);
  lookup->resolver.async_resolve(
      target_.host, std::to_string(target_.port),
      asio::bind_executor(strand_, [lookup, host = target_.host](
                                       const boost::system::error_code& error,
                                       const udp::resolver::results_type& results) {
        if (error) {
          lookup->result = fail(make_error(ErrorCode::io, "cannot resolve " + host + ": " +
                                                              error.message()));
        } else if (results.empty()) {
          lookup->result = fail(make_error(ErrorCode::io, "no address for " + host));
        } else {
          lookup->result = results.begin()->endpoint();
        }
        lookup->done.notify();
      }));
  while (!lookup->result) {
    const bool woken = co_await lookup->done.wait();
    if (!woken) {
      lookup->resolver.cancel();
      co_return fail(cancelled_error());
    }
  }
  co_return std::move(*lookup->result);
}

asio::awaitable<Result<void, Error>> WebTransportSession::establish() {
  auto remote = co_await resolve();
  if (!remote) {
    end_session(remote.error(), h3::kNoError);
    co_return fail(std::move(remote.error()));
  }
  if (auto started = conn_.start(*remote, target_.host, weak_from_this()); !started) {
    end_session(started.error(), h3::kNoError);
    co_return fail(std::move(started.error()));
  }
  for (;;) {
    if (state_ == State::established) co_return Result<void, Error>{};
    if (state_ == State::closed) co_return fail(*close_reason_);
    const bool woken = co_await state_changed_.wait();
    if (!woken) {
      end_session(cancelled_error(), h3::kRequestCancelled);
      co_return fail(cancelled_error());
    }
  }
}

void WebTransportSession::on_handshake_completed() {
  if (state_ != State::connecting) return;
  const auto control = conn_.open_uni_stream(StreamClass::control);
  const auto encoder = conn_.open_uni_stream(StreamClass::control);
  const auto decoder = conn_.open_uni_stream(StreamClass::control);
  if (!control || !encoder || !decoder) {
    end_session(make_error(ErrorCode::protocol,
                           "server allows too few unidirectional streams for HTTP/3"),
                h3::kGeneralProtocolError);
    return;
  }
  std::vector<std::uint8_t> bytes;
  varint::append(bytes, h3::kStreamControl);
  std::uint8_t grease[2];
  random_bytes(grease);
  const auto settings = h3::client_settings(h3::grease_id((grease[0] << 8) | grease[1]));
  const auto frame = h3::encode_settings_frame(settings);
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  conn_.write(*control, std::move(bytes));
  // The QPACK streams stay empty: with no dynamic table there is nothing
  // to say on them, but HTTP/3 wants them open.
  conn_.write(*encoder, {static_cast<std::uint8_t>(h3::kStreamQpackEncoder)});
  conn_.write(*decoder, {static_cast<std::uint8_t>(h3::kStreamQpackDecoder)});
  state_ = State::awaiting_settings;
  maybe_send_connect();
}

void WebTransportSession::on_peer_settings(const h3::PeerSettings& settings) {
  peer_settings_ = settings;
  maybe_send_connect();
}

// The CONNECT waits for the server's SETTINGS: only they tell whether the
// server speaks WebTransport, and which upgrade token it expects.
void WebTransportSession::maybe_send_connect() {
  if (state_ != State::awaiting_settings || !peer_settings_) return;
  std::string missing;
  if (!peer_settings_->h3_datagram) missing = "H3_DATAGRAM setting";
  else if (!peer_settings_->supports_webtransport()) missing = "WebTransport setting";
  else if (conn_.peer_max_datagram_frame_size() == 0) missing = "QUIC datagram support";
  if (!missing.empty()) {
    end_session(make_error(ErrorCode::refused,
                           "server does not support WebTransport: no " + missing),
                wt::kRequirementsNotMet);
    return;
  }
  const auto id = conn_.open_bidi_stream(StreamClass::request);
  if (!id) {
    end_session(make_error(ErrorCode::protocol, "server allows no bidirectional stream"),
                h3::kGeneralProtocolError);
    return;
  }
  connect_stream_ = *id;
  const qpack::HeaderList headers = {
      {":method", "CONNECT"},
      {":protocol", std::string(peer_settings_->upgrade_token())},
      {":scheme", "https"},
      {":authority", authority(target_)},
      {":path", target_.path.empty() ? "/" : target_.path},
      {"sec-webtransport-http3-draft02", "1"},
  };
  auto block = qpack_encoder_.encode(*id, headers);
  if (!block) {
    end_session(make_error(ErrorCode::protocol, block.error().message), h3::kInternalError);
    return;
  }
  std::vector<std::uint8_t> frame;
  h3::append_frame_header(frame, h3::kFrameHeaders, block->size());
  frame.insert(frame.end(), block->begin(), block->end());
  conn_.write(*id, std::move(frame));
  state_ = State::awaiting_response;
}

void WebTransportSession::on_response(const qpack::HeaderList& headers) {
  int status = -1;
  for (const auto& [name, value] : headers) {
    if (name != ":status") continue;
    int parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (ec == std::errc() && end == value.data() + value.size() && value.size() == 3) {
      status = parsed;
    }
  }
  if (status < 100) {
    protocol_error(H3Error{h3::kMessageError, "response without a valid :status"},
                   "CONNECT stream");
    return;
  }
  if (status < 200) return;  // interim response; the final one follows
  if (status >= 300) {
    end_session(make_error(ErrorCode::refused, "server refused the WebTransport session with status " +
                                                   std::to_string(status)),
                h3::kNoError);
    return;
  }
  session_id_.store(static_cast<std::uint64_t>(*connect_stream_), std::memory_order_release);
  state_ = State::established;
  state_changed_.notify();
}

// -- the CONNECT stream --

void WebTransportSession::handle_connect_data(std::span<const std::uint8_t> data, bool fin) {
  conn_.consume(*connect_stream_, data.size());
  if (state_ == State::closed) {
    if (fin) finish_close();
    return;
  }
  if (auto r = connect_reader_.feed(data, *connect_sink_); !r) {
    protocol_error(r.error(), "CONNECT stream");
    return;
  }
  if (!fin || state_ == State::closed) return;
  if (!connect_reader_.at_frame_boundary()) {
    protocol_error(H3Error{h3::kFrameError, "stream ended inside a frame"}, "CONNECT stream");
    return;
  }
  if (!capsule_reader_.at_capsule_boundary()) {
    protocol_error(H3Error{h3::kMessageError, "stream ended inside a capsule"}, "CONNECT stream");
    return;
  }
  on_connect_stream_end(false, 0);
}

void WebTransportSession::on_capsule(const wt::CapsuleReader::Capsule& capsule) {
  if (state_ == State::closed) return;
  if (capsule.type == wt::kCapsuleDrainSession) {
    draining_ = true;
    return;
  }
  auto close = wt::parse_close_session(capsule.value);
  if (!close) {
    protocol_error(close.error(), "CONNECT stream");
    return;
  }
  std::string text = "WebTransport session closed by peer with code " +
                     std::to_string(close->code);
  // The peer's bytes, which need not be UTF-8, go into error texts and logs
  // quoted: no byte of theirs can break a text or act on a terminal.
  if (!close->reason.empty()) text += ": " + debug::quoted(close->reason);
  end_session(make_error(ErrorCode::session_closed, std::move(text), close->code), h3::kNoError);
}

void WebTransportSession::on_connect_stream_end(bool reset, std::uint64_t code) {
  if (state_ == State::closed) return;
  if (state_ != State::established) {
    end_session(make_error(ErrorCode::refused, reset ? "server reset the CONNECT stream"
                                                     : "server ended the CONNECT stream"),
                h3::kNoError);
    return;
  }
  end_session(reset ? peer_code_error(ErrorCode::session_closed,
                                      "WebTransport session reset by peer", code)
                    : make_error(ErrorCode::session_closed, "WebTransport session closed by peer"),
              h3::kNoError);
}

// -- streams the server opened --

void WebTransportSession::handle_peer_uni(std::int64_t id, std::span<const std::uint8_t> data,
                                          bool fin) {
  conn_.consume(id, data.size());
  if (state_ == State::closed) return;
  PeerUniStream& u = peer_uni_[id];
  if (u.ignored) return;
  if (!u.type) {
    while (!data.empty() && !u.type) {
      u.type_bytes.push_back(data.front());
      data = data.subspan(1);
      if (const auto v = varint::read(u.type_bytes)) u.type = v->value;
    }
    if (!u.type) return;  // a stream ending before its type says nothing
    bool* seen = *u.type == h3::kStreamControl        ? &have_peer_control_
                 : *u.type == h3::kStreamQpackEncoder ? &have_peer_qpack_encoder_
                 : *u.type == h3::kStreamQpackDecoder ? &have_peer_qpack_decoder_
                                                      : nullptr;
    if (seen == nullptr) {
      // Push streams (never allowed), WebTransport streams of a session we
      // did not offer and GREASE: refused, and their credit returned.
      u.ignored = true;
      conn_.stop_sending(id, h3::kStreamCreationError);
      return;
    }
    if (*seen) {
      protocol_error(H3Error{h3::kStreamCreationError, "duplicate critical stream"}, "server");
      return;
    }
    *seen = true;
  }
  Result<void, H3Error> r;
  if (*u.type == h3::kStreamControl) {
    r = control_reader_.feed(data, *control_sink_);
  } else if (*u.type == h3::kStreamQpackEncoder) {
    r = qpack_decoder_.read_encoder_stream(data);
  } else {
    r = qpack_encoder_.read_decoder_stream(data);
  }
  if (!r) {
    protocol_error(r.error(), "server's control streams");
  } else if (fin) {
    protocol_error(H3Error{h3::kClosedCriticalStream, "critical stream closed"},
                   "server's control streams");
  }
}

// -- stream events --

void WebTransportSession::on_stream_data(std::int64_t id, std::span<const std::uint8_t> data,
                                         bool fin) {
  if (connect_stream_ && id == *connect_stream_) {
    handle_connect_data(data, fin);
    return;
  }
  if (auto it = streams_.find(id); it != streams_.end()) {
    WtStream& s = *it->second;
    if (s.recv_released || s.recv_error) {
      conn_.consume(id, data.size());
      return;
    }
    if (!data.empty()) {
      if (s.recv_head > 0 && s.recv_head >= s.recv.size() / 2) {
        // Read bytes make up half the buffer: drop them, so it never grows
        // past twice what is unread.
        s.recv.erase(s.recv.begin(), s.recv.begin() + static_cast<std::ptrdiff_t>(s.recv_head));
        s.recv_head = 0;
      }
      s.recv.insert(s.recv.end(), data.begin(), data.end());
      s.recv_buffered += data.size();
    }
    if (fin) s.recv_fin = true;
    s.readable.notify();
    return;
  }
  if ((id & 0x3) == 0x3) {
    handle_peer_uni(id, data, fin);
    return;
  }
  // Nothing else may carry data to us (we allow the server no
  // bidirectional stream); its credit goes back all the same.
  conn_.consume(id, data.size());
}

void WebTransportSession::on_stream_reset(std::int64_t id, std::uint64_t code) {
  if (connect_stream_ && id == *connect_stream_) {
    finish_close();
    on_connect_stream_end(true, code);
    return;
  }
  if (auto it = streams_.find(id); it != streams_.end()) {
    WtStream& s = *it->second;
    if (!s.recv_fin && !s.recv_error && !s.recv_released) {
      s.recv_error = peer_code_error(ErrorCode::stream_reset, "stream reset by peer", code);
    }
    if (code == wt::kSessionGone && !s.send_finished && !s.send_error) {
      // No use writing into a session the peer no longer has.
      s.send_error = peer_code_error(ErrorCode::stream_stopped, "stream reset by peer", code);
      s.writable.notify();
      settle(s);
    }
    // Bytes nobody will read still count against the connection's window.
    conn_.consume(id, s.recv_buffered);
    s.recv.clear();
    s.recv_buffered = 0;
    s.recv_head = 0;
    s.readable.notify();
    return;
  }
  if (auto it = peer_uni_.find(id); it != peer_uni_.end() && !it->second.ignored &&
                                    it->second.type) {
    protocol_error(H3Error{h3::kClosedCriticalStream, "critical stream reset"}, "server");
  }
}

void WebTransportSession::on_send_stopped(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  WtStream& s = *it->second;
  // An end written but not yet acknowledged will not be now either.
  if (!s.send_error && !(s.send_finished && conn_.end_acked(id))) {
    s.send_error = make_error(ErrorCode::stream_stopped, "stream stopped by peer");
  }
  s.writable.notify();
  settle(s);
}

void WebTransportSession::on_stream_acked(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // Only what a stream owes counts as progress of a wait for it.
  if (it->second->carries_input) progress_.fetch_add(1, std::memory_order_relaxed);
  if (conn_.unacked(id) <= kSendHighWater) it->second->writable.notify();
  settle(*it->second);
}

void WebTransportSession::on_stream_closed(std::int64_t id) {
  if (connect_stream_ && id == *connect_stream_) finish_close();
  peer_uni_.erase(id);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  WtStream& s = *it->second;
  // QUIC is done with both directions; whatever a handle still waits for
  // will not come.
  if (!s.recv_fin && !s.recv_error && !s.recv_released) {
    s.recv_error = make_error(ErrorCode::stream_reset, "stream closed by peer");
  }
  if (!s.send_finished && !s.send_error) {
    s.send_error = make_error(ErrorCode::stream_stopped, "stream stopped by peer");
  } else if (!s.send_reset && !s.send_error) {
    // Ended by us, yet QUIC is done with a half whose bytes or end the peer
    // never acknowledged: the peer stopped it after our end was written
    // (QUIC answers a STOP_SENDING with a reset of its own and tells nobody).
    // Asked now: the connection forgets the stream once this returns.
    const std::uint64_t unacked = conn_.unacked(id);
    const bool end_acked = conn_.end_acked(id);
    if (unacked > 0 || !end_acked) {
      tracing::event(tracing::Level::debug, kQuicTarget, "the peer stopped a stream before acknowledging all of its input",
                     {{"stream", std::to_string(id)},
                      {"unacknowledged_bytes", std::to_string(unacked)},
                      {"end", end_acked ? "acknowledged" : "not acknowledged"}});
      s.send_error = make_error(ErrorCode::stream_stopped, "stream stopped by peer");
    }
  }
  s.readable.notify();
  s.writable.notify();
  settle(s);
  auto node = streams_.extract(it);
  if (spare_nodes_.size() < kSpareStreamNodes) {
    node.mapped().reset();
    spare_nodes_.push_back(std::move(node));
  }
  // A close waiting for this stream to finish need not wait for its poll.
  if (drain_ && state_ != State::closed && backlog().settled()) close(drain_code_, drain_reason_);
}

void WebTransportSession::on_bidi_streams_available() {
  // Waiters get streams in the order they asked, as many as the new credit
  // allows; the rest keep waiting untouched. Once the exit began, none: the
  // waiters, woken by it, fail.
  while (!open_waiters_.empty() && state_ == State::established && !draining_ && !exiting_) {
    const auto id = conn_.open_bidi_stream(StreamClass::data);
    if (!id) break;
    auto waiter = std::move(open_waiters_.front());
    open_waiters_.pop_front();
    waiter->stream = adopt_stream(*id, waiter->input_held);
    waiter->ready.notify();
  }
}

std::shared_ptr<WtStream> WebTransportSession::adopt_stream(std::int64_t id, const InputHeldProbe& input_held) {
  auto s = std::make_shared<WtStream>(wake_, id);
  if (input_held) carry_input(*s, input_held);
  take_spare(s->recv, spare_recv_);
  take_spare(s->lent, spare_lent_);
  if (spare_nodes_.empty()) {
    streams_.emplace(id, s);
    return s;
  }
  auto node = std::move(spare_nodes_.back());
  spare_nodes_.pop_back();
  node.key() = id;
  node.mapped() = s;
  streams_.insert(std::move(node));
  return s;
}

// The stream's header waits for its first bytes, its end or its reader's
// first wait, so that a request leaves in one packet with it.
void WebTransportSession::announce(WtStream& s) {
  if (s.announced || state_ == State::closed) return;
  s.announced = true;
  conn_.write(s.id, wt::bidi_stream_header(static_cast<std::uint64_t>(*connect_stream_)));
}

void WebTransportSession::on_datagram(std::span<const std::uint8_t> data) {
  if (state_ != State::established) return;
  const auto d = wt::parse_datagram(data);
  if (!d || d->quarter_stream_id != static_cast<std::uint64_t>(*connect_stream_) / 4) return;
  if (datagrams_.size() >= kMaxQueuedDatagrams) return;
  datagrams_.emplace_back(d->payload.begin(), d->payload.end());
  datagram_ready_.notify();
}

void WebTransportSession::on_closed(const Error& reason) {
  if (state_ == State::closed) {
    // The connection's own end, after the session's (a close lingering for
    // the peer's answer that the idle timer or the peer cut short).
    tell_exit_waiters();
    return;
  }
  // Until the session was up, what ended the connection is why connecting
  // failed; afterwards the session ends with the connection.
  state_ = State::closed;
  close_reason_ = reason;
  closed_.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<WtStream>> open;
  open.reserve(streams_.size());
  for (auto& [id, s] : streams_) {
    if (!s->recv_fin && !s->recv_error) s->recv_error = reason;
    if (!s->send_finished && !s->send_error) s->send_error = reason;
    open.push_back(s);
  }
  wake_all();
  for (auto& s : open) settle(*s);
  deadline_timer_.cancel();
}

// -- ending --

void WebTransportSession::end_session(Error why, std::uint64_t h3_code) {
  if (state_ == State::closed) return;
  on_closed(why);
  conn_.close(h3_code, "", std::move(why));
  tell_exit_waiters();
}

void WebTransportSession::protocol_error(const H3Error& e, const char* where) {
  end_session(make_error(ErrorCode::protocol,
                         std::string("HTTP/3 error on the ") + where + ": " + e.message),
              e.code);
}

void WebTransportSession::wake_all() {
  state_changed_.notify();
  datagram_ready_.notify();
  for (auto& [id, s] : streams_) {
    s->readable.notify();
    s->writable.notify();
  }
  for (auto& waiter : open_waiters_) waiter->ready.notify();
}

void WebTransportSession::close(std::uint32_t code, std::string reason) {
  if (state_ == State::closed) return;
  Error why = make_error(ErrorCode::session_closed, "WebTransport session closed locally");
  if (state_ != State::established) {
    end_session(std::move(why), h3::kNoError);
    return;
  }
  conn_.write(*connect_stream_, wt::close_session_frame(code, reason));
  conn_.finish(*connect_stream_);
  // A peer reads the capsule as stream data, and many drop stream data not
  // yet read once the connection closes: so the connection stays until the
  // peer ends its side of the CONNECT stream in answer, or a short wait
  // passes. The session itself is over for our side at once.
  on_closed(why);
  closing_ = true;
  close_timer_ = std::make_unique<asio::steady_timer>(strand_, kCloseLinger);
  close_timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->finish_close();
  });
}

void WebTransportSession::finish_close() {
  if (!closing_) return;
  closing_ = false;
  close_timer_->cancel();
  conn_.close(h3::kNoError, "", *close_reason_);
  tell_exit_waiters();
}

void WebTransportSession::close_for_exit(std::function<void()> done) {
  exit_waiters_.push_back(std::move(done));
  // Taken first: letting a stream go may end it, and QUIC's end of a
  // stream takes it out of the map. What a stream still has to send is not
  // reset: it goes out while the close waits for the peer (a session closed
  // by its caller has queued its last input and its end there), and a call
  // given up has reset its own stream already.
  std::vector<std::shared_ptr<WtStream>> open;
  open.reserve(streams_.size());
  for (auto& [id, s] : streams_) open.push_back(s);
  for (auto& s : open) stop(*s, 0);
  close(0, {});
  tell_exit_waiters();
}

void WebTransportSession::close_when_drained(std::uint32_t code, std::string reason) {
  if (state_ == State::closed || drain_) return;
  const SendBacklog owed = backlog();
  if (owed.settled()) {
    close(code, std::move(reason));
    return;
  }
  drain_.emplace(owed.progress);
  drain_code_ = code;
  drain_reason_ = std::move(reason);
  drain_timer_ = std::make_unique<asio::steady_timer>(strand_);
  watch_drain();
}

void WebTransportSession::watch_drain() {
  drain_timer_->expires_after(kDrainPoll);
  // The timer holds the session: nobody else does any more.
  drain_timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->on_drain_timer();
  });
}

void WebTransportSession::on_drain_timer() {
  if (state_ == State::closed) return;
  const SendBacklog owed = backlog();
  if (!owed.settled()) {
    if (!drain_->over(owed.progress)) {
      watch_drain();
      return;
    }
    // The far side's end alone is not ours to report.
    if (owed.ours_unacknowledged()) {
      tracing::event(tracing::Level::warn, kQuicTarget, "closing a session whose streams still owe the peer data",
                     cut_short_fields(owed));
    }
  }
  close(drain_code_, drain_reason_);
}

bool WebTransportSession::add_debt(std::int64_t id, const WtStream& s, SendBacklog& owed) const {
  // Only a caller's input can owe; a reset or dead half owes nothing more.
  if (!s.carries_input || s.send_reset || s.send_error) return false;
  const HeldInput held = s.input_held ? s.input_held() : HeldInput{};
  const bool queued = held.any;
  const std::uint64_t unacked = conn_.unacked(id);
  const bool end_unacked = s.send_finished && !conn_.end_acked(id);
  // Ended: the far side's end is owed too, unless we stopped reading.
  const bool far_end = s.send_finished && !s.recv_fin && !s.recv_error && !s.recv_released;
  if (!queued && unacked == 0 && !end_unacked && !far_end) return false;
  owed.queued += queued ? 1 : 0;
  owed.unacked_bytes += unacked;
  owed.held_bytes += held.bytes;
  owed.unacked_ends += end_unacked ? 1 : 0;
  ++owed.streams;
  return true;
}

SendBacklog WebTransportSession::backlog() const {
  SendBacklog owed;
  owed.progress = progress();
  if (state_ == State::closed) return owed;
  for (const auto& [id, s] : streams_) add_debt(id, *s, owed);
  return owed;
}

void WebTransportSession::carry_input(WtStream& s, InputHeldProbe held) {
  s.carries_input = true;
  s.input_held = std::move(held);
}

void WebTransportSession::release_for_exit() {
  exiting_ = true;
  for (const auto& waiter : open_waiters_) waiter->ready.notify();
  if (state_ == State::closed) return;
  std::vector<std::shared_ptr<WtStream>> owing_nothing;
  SendBacklog ignored;
  for (const auto& [id, s] : streams_) {
    if (!add_debt(id, *s, ignored)) owing_nothing.push_back(s);
  }
  for (const auto& s : owing_nothing) {
    // A finished half ignores the reset: a request sent whole is stopped.
    reset(*s, 0);
    stop(*s, 0);
  }
}

std::optional<std::optional<Error>> WebTransportSession::send_settlement(const WtStream& s) const {
  using Settled = std::optional<Error>;
  if (s.send_error) return Settled(*s.send_error);
  if (s.send_reset) return Settled(make_error(ErrorCode::invalid_argument, "stream reset by us"));
  if (state_ == State::closed) {
    return Settled(close_reason_.value_or(make_error(ErrorCode::session_closed, "session closed")));
  }
  // Delivered once the end is acknowledged too, not only the bytes before it.
  if (s.send_finished && conn_.unacked(s.id) == 0 && conn_.end_acked(s.id)) return Settled();
  return std::nullopt;
}

bool WebTransportSession::bytes_acked(const WtStream& s) const {
  return s.send_finished && !s.send_reset && !s.send_error && state_ != State::closed && conn_.unacked(s.id) == 0;
}

void WebTransportSession::settle(WtStream& s) {
  if (!s.bytes_acked_waiters.empty()) {
    const bool told = bytes_acked(s);
    if (told || send_settlement(s)) {
      auto waiters = std::move(s.bytes_acked_waiters);
      s.bytes_acked_waiters.clear();
      if (told) {
        for (auto& done : waiters) done();
      }
    }
  }
  if (s.settle_waiters.empty()) return;
  auto settled = send_settlement(s);
  if (!settled) return;
  auto waiters = std::move(s.settle_waiters);
  s.settle_waiters.clear();
  for (auto& done : waiters) done(*settled);
}

void WebTransportSession::when_send_settled(WtStream& s, std::function<void(std::optional<Error>)> done) {
  if (auto settled = send_settlement(s)) {
    done(*settled);
    return;
  }
  s.settle_waiters.push_back(std::move(done));
}

void WebTransportSession::when_bytes_acked(WtStream& s, std::function<void()> done) {
  if (bytes_acked(s)) {
    done();
    return;
  }
  if (send_settlement(s)) return;
  s.bytes_acked_waiters.push_back(std::move(done));
}

void WebTransportSession::tell_exit_waiters() {
  if (exit_waiters_.empty() || !conn_.closed()) return;
  auto waiters = std::move(exit_waiters_);
  exit_waiters_.clear();
  for (auto& done : waiters) done();
}

std::optional<Error> WebTransportSession::close_reason() const {
  if (!closed_.load(std::memory_order_acquire)) return std::nullopt;
  return close_reason_;
}

std::optional<std::size_t> WebTransportSession::max_datagram_payload() const {
  if (closed_.load(std::memory_order_acquire)) return std::nullopt;
  const std::size_t max = conn_.max_datagram_payload();
  const std::size_t prefix = varint::size(session_id() / 4);
  if (max <= prefix) return std::nullopt;
  return max - prefix;
}

// -- operations of the handles --

asio::awaitable<Result<std::shared_ptr<WtStream>, Error>> WebTransportSession::open_stream(Deadline deadline,
                                                                                      OpenStop* stop) {
  if (state_ == State::closed) co_return fail(*close_reason_);
  if (exiting_) co_return fail(exiting_error());
  if (draining_) {
    co_return fail(make_error(ErrorCode::session_closed, "WebTransport session is draining"));
  }
  if (stop && stop->stopped()) co_return fail(cancelled_error());
  static const InputHeldProbe kNoInput;
  const InputHeldProbe& input_held = stop ? stop->input_held() : kNoInput;
  if (open_waiters_.empty()) {
    if (const auto id = conn_.open_bidi_stream(StreamClass::data)) co_return adopt_stream(*id, input_held);
  }
  auto waiter = std::make_shared<OpenWaiter>(wake_);
  waiter->input_held = input_held;
  open_waiters_.push_back(waiter);
  // A stop from another thread wakes the waiter on the strand; the waiter
  // then finds itself stopped.
  if (stop && !stop->arm([strand = strand_, waiter] { asio::post(strand, [waiter] { waiter->ready.notify(); }); })) {
    std::erase(open_waiters_, waiter);
    co_return fail(cancelled_error());
  }
  struct Disarm {
    OpenStop* stop;
    ~Disarm() {
      if (stop) stop->disarm();
    }
  } disarm{stop};
  while (!waiter->stream) {
    if (state_ == State::closed) co_return fail(*close_reason_);
    if (exiting_) {
      std::erase(open_waiters_, waiter);
      co_return fail(exiting_error());
    }
    if (stop && stop->stopped()) {
      std::erase(open_waiters_, waiter);
      co_return fail(cancelled_error());
    }
    if (passed(deadline)) {
      std::erase(open_waiters_, waiter);
      co_return fail(deadline_error());
    }
    watch_deadline(deadline);
    const bool woken = co_await waiter->ready.wait();
    if (!woken) {
      if (waiter->stream) break;  // granted as the cancellation came
      std::erase(open_waiters_, waiter);
      co_return fail(cancelled_error());
    }
  }
  co_return std::move(waiter->stream);
}

std::size_t WebTransportSession::take_received(WtStream& s, std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min<std::size_t>(buffer.size(), s.recv_buffered);
  if (n == 0) return 0;
  std::memcpy(buffer.data(), s.recv.data() + s.recv_head, n);
  s.recv_head += n;
  s.recv_buffered -= n;
  if (s.recv_buffered == 0) {
    s.recv.clear();  // keeps its capacity for the next packets
    s.recv_head = 0;
  }
  conn_.consume(s.id, n);
  return n;
}

// The coroutines keep their bodies to waiting and hand the work to plain
// functions: g++ 12 laid out one fuller coroutine frame differently in its
// ramp and its body.
asio::awaitable<Result<std::size_t, Error>> WebTransportSession::read_some(
    std::shared_ptr<WtStream> s, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) {
    co_return fail(make_error(ErrorCode::invalid_argument, "read into an empty buffer"));
  }
  for (;;) {
    if (s->recv_buffered > 0) co_return take_received(*s, buffer);
    if (s->recv_error) co_return fail(*s->recv_error);
    if (s->recv_fin) co_return std::size_t{0};
    announce(*s);
    const bool woken = co_await s->readable.wait();
    if (!woken) co_return fail(cancelled_error());
  }
}

bool WebTransportSession::advance_frame(WtStream& s) {
  FrameRead& f = s.frame;
  // The length, then the body, as far as the stream holds them.
  while (!f.outcome) {
    const std::size_t n = take_received(s, f.room(s.recv_buffered));
    if (n == 0) break;
    f.filled(n);
  }
  if (f.outcome) return true;
  // Everything buffered is taken: the stream's end or failure now shows.
  if (s.recv_error) {
    f.outcome = fail(frame_failure(*s.recv_error));
  } else if (s.recv_fin) {
    f.end_of_stream();
  }
  return f.outcome.has_value();
}

void WebTransportSession::start_frame(WtStream& s, std::uint32_t limit, bool lend) {
  s.frame = FrameRead{};
  s.frame.limit = limit;
  if (!lend) return;
  // The last lent body is done with: its buffer takes the next one, unless
  // one large frame grew it past what a stream should keep between frames.
  if (s.lent.capacity() <= kMaxLentBuffer) s.frame.body = std::move(s.lent);
  s.lent = {};
  s.frame.body.clear();
  s.frame.min_capacity = kLentBufferStart;
}

namespace {

// The frame's outcome, its body handed over or lent from the stream.
template <class Body>
Result<Body, FrameShortfall> take_outcome(WtStream& s) {
  auto outcome = std::move(*s.frame.outcome);
  if constexpr (std::is_same_v<Body, FrameView>) {
    // A frame that fell short (a call's last read meets the stream's end)
    // leaves its buffer for the stream's next lent frame all the same.
    s.lent = outcome ? std::move(*outcome) : std::move(s.frame.body);
    s.frame = FrameRead{};
    if (!outcome) {
      s.lent.clear();
      return fail(std::move(outcome).error());
    }
    return FrameView(s.lent);
  } else {
    s.frame = FrameRead{};
    return outcome;
  }
}

template <class Body>
Result<Body, FrameShortfall> end_frame(FrameRead& f, Error why) {
  f = FrameRead{};
  return fail(frame_failure(std::move(why)));
}

// Whether advance_frame, from a fresh frame, would set the outcome now.
bool frame_decided(const WtStream& s, std::uint32_t limit) {
  // Past the end or a failure, whatever is buffered is all there will be.
  if (s.recv_fin || s.recv_error) return true;
  if (s.recv_buffered < 4) return false;
  std::uint32_t length;
  std::memcpy(&length, s.recv.data() + s.recv_head, sizeof length);  // as FrameRead reads it
  return length > limit || s.recv_buffered - 4 >= length;
}

}  // namespace

// Takes nothing unless the outcome is decided, so a frame still arriving
// stays whole in the stream's buffer and read_frame starts from a fresh
// FrameRead as always. Handing a half-taken FrameRead over to read_frame
// would lose nothing either, but every read_frame would then have to trust
// what an earlier try left in the stream (its limit, its partial length);
// peeking at the four length bytes keeps the two reads independent.
template <class Body>
std::optional<Result<Body, FrameShortfall>> WebTransportSession::try_read_frame(WtStream& s, std::uint32_t limit) {
  if (!frame_decided(s, limit)) return std::nullopt;
  start_frame(s, limit, std::is_same_v<Body, FrameView>);
  [[maybe_unused]] const bool done = advance_frame(s);
  assert(done);
  return take_outcome<Body>(s);
}

template <class Body>
asio::awaitable<Result<Body, FrameShortfall>> WebTransportSession::read_frame(std::shared_ptr<WtStream> s,
                                                                              std::uint32_t limit,
                                                                              Deadline deadline) {
  start_frame(*s, limit, std::is_same_v<Body, FrameView>);
  for (;;) {
    if (advance_frame(*s)) break;
    if (passed(deadline)) co_return end_frame<Body>(s->frame, deadline_error());
    watch_deadline(deadline);
    const bool woken = co_await s->readable.wait();
    if (!woken) co_return end_frame<Body>(s->frame, cancelled_error());
  }
  co_return take_outcome<Body>(*s);
}

template std::optional<Result<FrameBytes, FrameShortfall>> WebTransportSession::try_read_frame<FrameBytes>(
    WtStream&, std::uint32_t);
template std::optional<Result<FrameView, FrameShortfall>> WebTransportSession::try_read_frame<FrameView>(
    WtStream&, std::uint32_t);
template asio::awaitable<Result<FrameBytes, FrameShortfall>> WebTransportSession::read_frame<FrameBytes>(
    std::shared_ptr<WtStream>, std::uint32_t, Deadline);
template asio::awaitable<Result<FrameView, FrameShortfall>> WebTransportSession::read_frame<FrameView>(
    std::shared_ptr<WtStream>, std::uint32_t, Deadline);

void WebTransportSession::watch_deadline(Deadline at) {
  if (at >= deadline_armed_ || state_ == State::closed) return;
  deadline_armed_ = at;
  deadline_timer_.expires_at(at);  // a wait for a later time ends aborted
  deadline_timer_.async_wait(
      asio::bind_executor(strand_, [weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_deadline_timer();
      }));
}

void WebTransportSession::on_deadline_timer() {
  deadline_armed_ = kNoDeadline;
  // Waiters re-check their own deadline; those inside it watch it again.
  for (auto& [id, s] : streams_) {
    s->readable.notify();
    s->writable.notify();
  }
  for (auto& waiter : open_waiters_) waiter->ready.notify();
}

Result<void, Error> WebTransportSession::queue_write(WtStream& s,
                                                    std::vector<std::uint8_t> bytes) {
  if (s.send_error) return fail(*s.send_error);
  if (s.send_finished) {
    return fail(make_error(ErrorCode::invalid_argument, "write after finish or reset"));
  }
  announce(s);
  if (!bytes.empty()) conn_.write(s.id, std::move(bytes));
  return {};
}

bool WebTransportSession::write_must_wait(const WtStream& s) const {
  return !s.send_error && !s.send_reset && conn_.unacked(s.id) > kSendHighWater;
}

asio::awaitable<Result<void, Error>> WebTransportSession::write(std::shared_ptr<WtStream> s,
                                                                std::vector<std::uint8_t> bytes,
                                                                Deadline deadline,
                                                                std::function<void()> queued) {
  Result<void, Error> taken = queue_write(*s, std::move(bytes));
  if (!taken) co_return taken;
  if (queued) queued();
  while (write_must_wait(*s)) {
    if (passed(deadline)) co_return fail(deadline_error());
    watch_deadline(deadline);
    const bool woken = co_await s->writable.wait();
    if (!woken) co_return fail(cancelled_error());
  }
  if (s->send_error) co_return fail(*s->send_error);
  if (s->send_reset) co_return fail(make_error(ErrorCode::invalid_argument, "stream reset while the write waited"));
  co_return Result<void, Error>{};
}

asio::awaitable<Result<std::vector<std::uint8_t>, Error>>
WebTransportSession::receive_datagram() {
  for (;;) {
    if (!datagrams_.empty()) {
      auto d = std::move(datagrams_.front());
      datagrams_.pop_front();
      co_return d;
    }
    if (state_ == State::closed) co_return fail(*close_reason_);
    const bool woken = co_await datagram_ready_.wait();
    if (!woken) co_return fail(cancelled_error());
  }
}

void WebTransportSession::finish(WtStream& s, FinTiming timing) {
  if (s.send_finished || s.send_error || state_ == State::closed) return;
  announce(s);
  s.send_finished = true;
  conn_.finish(s.id, timing);
  settle(s);
}

void WebTransportSession::reset(WtStream& s, std::uint32_t code) {
  if (s.send_finished || s.send_error || state_ == State::closed) return;
  reset_half(s, code);
}

void WebTransportSession::reset_half(WtStream& s, std::uint32_t code) {
  s.send_finished = true;
  s.send_reset = true;
  conn_.reset_stream(s.id, wt::app_error_to_http(code));
  // A write waiting for its bytes to be acknowledged would wait for ever:
  // the reset ends it now.
  s.writable.notify();
  settle(s);
}

void WebTransportSession::give_up(WtStream& s, std::uint32_t code) {
  // A half that carries nothing of a caller's is a request sent whole in
  // its open: given up, it is let go as any other.
  if (!s.carries_input) {
    reset(s, code);
    return;
  }
  // Settled already: delivered, every byte and the end acknowledged, so
  // nothing is left to reset; or dead (reset, stopped, closed).
  if (send_settlement(s)) return;
  // The end may be written already: until every byte and the end are
  // acknowledged, QUIC can still reset the half, and the peer hears that
  // what it got is not all the input.
  reset_half(s, code);
}

void WebTransportSession::stop(WtStream& s, std::uint32_t code) {
  if (s.recv_released) return;
  s.recv_released = true;
  if (!s.recv_fin && !s.recv_error && state_ != State::closed) {
    conn_.stop_sending(s.id, wt::app_error_to_http(code));
  }
  if (!s.recv_error) s.recv_error = make_error(ErrorCode::invalid_argument, "reading was stopped");
  conn_.consume(s.id, s.recv_buffered);
  s.recv.clear();
  s.recv_buffered = 0;
  s.recv_head = 0;
  s.readable.notify();
}

void WebTransportSession::release_send(WtStream& s) { reset(s, 0); }

void WebTransportSession::release_recv(WtStream& s) {
  // A stream read to its end needs no STOP_SENDING; its leftovers go.
  if (s.recv_fin && s.recv_buffered == 0) {
    s.recv_released = true;
  } else {
    stop(s, 0);
  }
  // Nothing lands in the stream's buffers again and nobody reads them:
  // the streams opened next take them.
  keep_spare(s.recv, spare_recv_);
  keep_spare(s.lent, spare_lent_);
}

void WebTransportSession::keep_spare(std::vector<std::uint8_t>& buffer,
                                     std::vector<std::vector<std::uint8_t>>& spares) {
  if (buffer.capacity() == 0 || buffer.capacity() > kMaxSpareBuffer || spares.size() == kSpareBuffers) return;
  buffer.clear();
  spares.push_back(std::move(buffer));
  buffer = {};
}

void WebTransportSession::take_spare(std::vector<std::uint8_t>& buffer,
                                     std::vector<std::vector<std::uint8_t>>& spares) {
  if (spares.empty()) return;
  buffer = std::move(spares.back());
  spares.pop_back();
}

void WebTransportSession::send_datagram(std::vector<std::uint8_t> framed) {
  if (state_ == State::established) conn_.send_datagram(std::move(framed));
}

}  // namespace ze::quic
