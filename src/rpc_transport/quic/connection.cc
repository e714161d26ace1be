// The ngtcp2 0.12 adapter. Every ngtcp2 call of the project is in this file.
#include "rpc_transport/quic/connection.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "rpc_transport/quic/notifier.h"
#include "rpc_transport/quic/send_buffer.h"
#include "rpc_transport/quic/timer_policy.h"
#include "rpc_transport/quic/tls_gnutls.h"
#include "rpc_transport/quic/udp_io.h"
#include "runtime/handler_tail.h"
#include "support/debug_text.h"
#include "support/random.h"

namespace ze::quic {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Flow-control windows we grant. Credit returns only as the application
// consumes bytes, so these also bound what one connection buffers.
constexpr std::uint64_t kStreamWindow = 1 << 20;
constexpr std::uint64_t kConnectionWindow = 16 << 20;
// A reader that keeps up makes ngtcp2 grow the windows (when their credit
// comes back within a few round trips: the bandwidth-delay product), up to
// these bounds; a slow reader keeps the initial ones.
constexpr std::uint64_t kMaxStreamWindow = 16 << 20;
constexpr std::uint64_t kMaxConnectionWindow = 32 << 20;
// Server-opened unidirectional streams: control, the two QPACK streams and
// whatever GREASE streams the server adds.
constexpr std::uint64_t kUniStreamWindow = 64 << 10;
constexpr std::uint64_t kMaxPeerUniStreams = 16;
constexpr std::uint64_t kMaxDatagramFrameSize = 65535;
// Credit returned while an acknowledgement is held waits for it up to this
// much: a small part of the smallest window we grant.
constexpr std::uint64_t kQuietCredit = 16 << 10;

// Bounds on one turn of the strand, so reading and writing take turns and
// other connections on the same thread are not starved.
constexpr std::size_t kMaxPacketsPerFlush = 256;
constexpr std::size_t kMaxPacketsPerRead = 256;
// One segmented send: the kernel takes at most 64 packets and 64 KiB.
constexpr std::size_t kMaxPacketsPerBatch = 64;
constexpr std::size_t kSendBufferSize = 65000;
// Received datagrams per system call, each room for a whole coalesced one.
constexpr std::size_t kReceiveBatch = 16;
constexpr std::size_t kReceiveDatagramSize = 65536;

// Short header, the longest connection id, packet number, AEAD tag and the
// DATAGRAM frame header, rounded up: what a datagram shares its packet with.
constexpr std::size_t kDatagramPacketOverhead = 60;
// Unreliable anyway: beyond this, new datagrams are dropped, not queued.
constexpr std::size_t kMaxQueuedDatagrams = 256;
constexpr std::size_t kMaxVecPerWrite = 16;
// Closed streams' map nodes kept for reuse: enough for the calls a client
// has in flight at once in the usual case; a burst beyond frees its nodes.
constexpr std::size_t kSpareStreams = 16;

// A callback of ours failed: the application's (HTTP/3's) code for an
// internal error, since ours is the only application on the connection.
constexpr std::uint64_t kInternalErrorCode = 0x102;

std::atomic<std::uint64_t> g_next_connection_id{1};

// Tests only: packets carrying a stream's end alone still to drop, and how
// many were dropped.
std::atomic<std::size_t> g_lone_ends_to_drop{0};
std::atomic<std::size_t> g_lone_ends_dropped{0};
// Tests only: whether the next stream ended ignores what ngtcp2 tells of
// its end.
std::atomic<bool> g_ignore_next_end_acks{false};

bool take_lone_end_drop() {
  std::size_t left = g_lone_ends_to_drop.load(std::memory_order_relaxed);
  while (left > 0) {
    if (g_lone_ends_to_drop.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      g_lone_ends_dropped.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

#ifdef ZE_QUIC_TRACE
// ngtcp2's frame-level trace on stderr, for debugging builds only
// (-DZE_QUIC_TRACE): the way to see what went on the wire in which order.
void trace_printf(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}
#endif

ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

void fill_cid(ngtcp2_cid& cid, const std::optional<std::uint32_t>& routing_id, std::size_t len) {
  if (routing_id && len == kRoutedCidLength) {
    std::span<std::uint8_t, kRoutedCidLength> out(cid.data, kRoutedCidLength);
    make_routed_cid(*routing_id, out);
  } else {
    random_bytes(std::span(cid.data, len));
  }
  cid.datalen = len;
}

}  // namespace

void make_routed_cid(std::uint32_t routing_id, std::span<std::uint8_t, kRoutedCidLength> out) {
  out[0] = 0x01;
  out[1] = static_cast<std::uint8_t>(routing_id >> 24);
  out[2] = static_cast<std::uint8_t>(routing_id >> 16);
  out[3] = static_cast<std::uint8_t>(routing_id >> 8);
  out[4] = static_cast<std::uint8_t>(routing_id);
  random_bytes(out.subspan(5));
}

struct Connection::Impl {
  struct Stream {
    SendBuffer send;
    StreamClass cls = StreamClass::data;
    bool fin_requested = false;
    bool fin_sent = false;
    // What the peer acknowledged of the end. ngtcp2 tells it in three ways:
    // an acknowledgement of length zero, which only a frame carrying the end
    // gets (its bytes, if any, acknowledged before); the acknowledgement of
    // the last bytes when the end went in their frame (ngtcp2 sends them
    // again with it); and a clean close of the stream. The acknowledgement
    // of the last bytes says nothing of an end sent in a frame of its own,
    // which may be lost while they arrive. And it may never tell at all:
    // when the packet of the last bytes and the packet of the lone end are
    // found lost together, ngtcp2 0.12 resends the end merged into the
    // frame of those bytes, whose acknowledgement it reports once, with its
    // length, and the end never. Counting that acknowledgement as the end's
    // would be a guess that may let a session close while ngtcp2 still
    // resends the end, so the end stays unacknowledged here; a reader that
    // waits for it bounds the wait from the acknowledgement of the bytes
    // (streaming/stream_call_task.h).
    bool fin_with_data = false;   // the end went in the frame of the last bytes
    bool fin_frame_acked = false;  // a frame carrying the end was acknowledged
    bool fin_acked = false;        // the end and every byte before it
    // Tests only: none of the three ways counts for this stream, as if
    // ngtcp2 never told (see ignore_next_end_acks_for_testing).
    bool end_acks_ignored = false;
    bool queued = false;   // in ready[cls]
    bool blocked = false;  // waiting for flow-control credit, in blocked
    bool shut_wr = false;  // reset by us, or stopped by the peer
    std::size_t losses_seen = 0;
  };
  using StreamMap = std::unordered_map<std::int64_t, Stream>;

  Impl(Strand s, const TlsConfig& tls, const ConnectionConfig& cfg, ConnectionEvents& ev)
      : strand(std::move(s)), wake(wake_service(strand)), events(ev), config(cfg),
        tls_config(tls), socket(strand), timer(strand) {
    stats.connection_id = g_next_connection_id.fetch_add(1);
  }

  ~Impl() {
    if (conn) ngtcp2_conn_del(conn);
  }

  void add_stream(std::int64_t id, StreamClass cls) {
    if (spare_streams.empty()) {
      streams.try_emplace(id).first->second.cls = cls;
      return;
    }
    StreamMap::node_type node = std::move(spare_streams.back());
    spare_streams.pop_back();
    node.key() = id;
    node.mapped() = Stream{std::move(node.mapped().send), cls};
    streams.insert(std::move(node));
  }

  void remove_stream(StreamMap::iterator it) {
    StreamMap::node_type node = streams.extract(it);
    if (spare_streams.size() == kSpareStreams) return;
    node.mapped().send.clear();
    spare_streams.push_back(std::move(node));
  }

  // -- ngtcp2 callback targets --
  Result<void, Error> on_handshake_completed() {
    events.on_handshake_completed();
    return {};
  }
  Result<void, Error> on_handshake_confirmed() {
    handshake_confirmed = true;
    return {};
  }
  Result<void, Error> on_recv_stream_data(std::int64_t id, std::span<const std::uint8_t> data,
                                          bool fin) {
    events.on_stream_data(id, data, fin);
    return {};
  }
  Result<void, Error> on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
    auto it = streams.find(id);
    if (it == streams.end()) return {};
    Stream& s = it->second;
    s.send.acknowledge(offset, len);
    // Reported in offset order: a frame carrying the end whose bytes before
    // are not all acknowledged yet counts once they are.
    if (len == 0 && !s.end_acks_ignored) s.fin_frame_acked = true;
    if (s.fin_sent && s.send.unacked_size() == 0 &&
        (s.fin_frame_acked || (s.fin_with_data && !s.end_acks_ignored))) {
      s.fin_acked = true;
    }
    note_losses(id, s);
    events.on_stream_acked(id);
    return {};
  }
  // `clean`: closed with no application error code, each half ended and
  // read to its end (ours acknowledged). A close after a reset or a
  // STOP_SENDING, either side's, carries a code and tells nothing of our end.
  Result<void, Error> on_stream_close(std::int64_t id, bool clean) {
    if (auto it = streams.find(id); it != streams.end()) {
      note_losses(id, it->second);
      if (clean && it->second.fin_requested && !it->second.end_acks_ignored) it->second.fin_acked = true;
    }
    // Each stream the peer opens uses up one of its credits; hand it back.
    if (!ngtcp2_conn_is_local_stream(conn, id) && !ngtcp2_is_bidi_stream(id)) {
      ngtcp2_conn_extend_max_streams_uni(conn, 1);
    }
    // Told while the stream is still known, so that what was acknowledged
    // of it settles its send half; forgotten after.
    events.on_stream_closed(id);
    if (auto it = streams.find(id); it != streams.end()) remove_stream(it);
    return {};
  }
  Result<void, Error> on_stream_reset(std::int64_t id, std::uint64_t code) {
    events.on_stream_reset(id, code);
    return {};
  }
  Result<void, Error> on_bidi_credit() {
    bidi_blocked = false;
    events.on_bidi_streams_available();
    return {};
  }
  Result<void, Error> on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
    fill_cid(*cid, config.routing_id, len);
    random_bytes(std::span(token, NGTCP2_STATELESS_RESET_TOKENLEN));
    return {};
  }
  Result<void, Error> on_datagram(std::span<const std::uint8_t> data) {
    events.on_datagram(data);
    return {};
  }
  Result<void, Error> on_lost_datagram() {
    ++lost_datagrams;
    return {};
  }

  void note_losses(std::int64_t id, Stream& s) {
    const std::size_t n = ngtcp2_conn_get_stream_loss_count(conn, id);
    if (n > s.losses_seen) lost_stream_packets += n - s.losses_seen;
    s.losses_seen = n;
  }

  // -- paths and I/O --
  ngtcp2_path path() {
    return ngtcp2_path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_addr),
                        static_cast<ngtcp2_socklen>(local_len)},
                       {reinterpret_cast<ngtcp2_sockaddr*>(&remote_addr),
                        static_cast<ngtcp2_socklen>(remote_len)},
                       nullptr};
  }

  Result<void, Error> start(const udp::endpoint& remote, std::string_view server_name,
                            std::weak_ptr<void> owner_ref);

  void start_receive() {
    auto keep = owner.lock();
    socket.async_wait(udp::socket::wait_read,
                      asio::bind_executor(strand, [this, keep](boost::system::error_code ec) {
                        if (closed) return;
                        if (ec) {
                          close_now(nullptr, make_error(ErrorCode::io, "UDP receive failed: " +
                                                                           ec.message()));
                          return;
                        }
                        on_readable();
                      }));
  }

  // Waiters the packets wake resume at the end of the handler, once every
  // packet is processed, rather than each through the scheduler; so does
  // what they leave for the end of the handler (a reply's receiver, a
  // flush of what they wrote).
  void on_readable() {
    runtime::HandlerTail tail(strand.context());
    WakeBatch woken(wake);
    read_packets();
    woken.run();
    tail.run();
  }

  void read_packets() {
    std::size_t packets = 0;
    while (packets < kMaxPacketsPerRead) {
      const int got = receiver->receive(socket.native_handle());
      if (got == 0) break;
      if (got < 0) {
        // A connected UDP socket reports the ICMP answers of a port nobody
        // listens on: that is the server's refusal.
        close_now(nullptr, make_error(ErrorCode::io,
                                      "UDP receive failed: " +
                                          std::system_category().message(-got)));
        return;
      }
      for (int i = 0; i < got && !closed; ++i) {
        receiver->for_each_packet(i, [&](std::span<const std::uint8_t> pkt) {
          if (closed) return;
          process_packet(pkt);
          ++packets;
        });
      }
      if (closed) return;
      // A short batch emptied the queue: asking again would only fail.
      if (static_cast<std::size_t>(got) < receiver->batch()) break;
    }
    stats.receive_drops = receiver->drops();
    requeue_unblocked();
    received_since_sent += packets;
    if (may_hold_ack()) {
      if (ack_hold_until == 0) ack_hold_until = now_ns() + ack_hold_limit;
      publish_stats();
      arm_timer();
    } else {
      flush();
    }
    if (!closed) start_receive();
  }

  // Whether the acknowledgement the latest packets call for may wait for a
  // packet of ours to ride on: not in the handshake, not when we have
  // something to send anyway, and not once several packets wait for it (a
  // bulk transfer, whose sender waits for our acknowledgements).
  bool may_hold_ack() const {
    if (!handshake_confirmed || closed || pending_close || !pending_batches.empty()) return false;
    if (received_since_sent >= kAckHoldPackets) return false;
    if (!datagrams.empty()) return false;
    return std::all_of(ready.begin(), ready.end(), [](const auto& q) { return q.empty(); });
  }

  void process_packet(std::span<const std::uint8_t> pkt) {
    ++stats.packets_received;
    stats.bytes_received += pkt.size();
    const ngtcp2_path p = path();
    ngtcp2_pkt_info pi{};
    inside_ngtcp2 = true;
    const int rv = ngtcp2_conn_read_pkt(conn, &p, &pi, pkt.data(), pkt.size(), now_ns());
    inside_ngtcp2 = false;
    note_congestion();
    if (rv != 0) {
      on_read_error(rv);
    } else if (pending_close) {
      run_pending_close();
    }
  }

  void on_read_error(int rv) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    switch (rv) {
      case NGTCP2_ERR_DRAINING:
      case NGTCP2_ERR_CLOSING:
        close_now(nullptr, peer_close_reason());
        return;
      case NGTCP2_ERR_CRYPTO: {
        const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
        close_now(&ccerr, make_error(ErrorCode::tls, tls->handshake_failure_text(alert)));
        return;
      }
      case NGTCP2_ERR_CALLBACK_FAILURE:
        if (pending_close) {
          run_pending_close();
          return;
        }
        break;
      case NGTCP2_ERR_DISCARD_PKT:
        return;
      case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
        close_now(nullptr, make_error(ErrorCode::io, "server supports no QUIC version we speak"));
        return;
      default:
        break;
    }
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    close_now(&ccerr, make_error(ErrorCode::protocol,
                                 std::string("QUIC connection failed: ") + ngtcp2_strerror(rv)));
  }

  Error peer_close_reason() {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn, &ccerr);
    // The reason phrase is the peer's bytes, UTF-8 or not: quoted, as any
    // peer text in an error text or a log.
    const std::string_view reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    const std::string suffix = reason.empty() ? "" : ": " + debug::quoted(reason);
    if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
        (ccerr.error_code & ~std::uint64_t{0xff}) == 0x100) {
      // CRYPTO_ERROR: the peer's TLS stack refused us with this alert.
      const auto alert = static_cast<gnutls_alert_description_t>(ccerr.error_code & 0xff);
      const char* name = gnutls_alert_get_name(alert);
      return make_error(ErrorCode::tls, std::string("TLS handshake failed: peer sent alert ") +
                                            (name ? name : hex(ccerr.error_code & 0xff)));
    }
    if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
      return make_error(ErrorCode::connection_closed,
                        "connection closed by peer with application code " +
                            hex(ccerr.error_code) + suffix);
    }
    return make_error(ErrorCode::connection_closed,
                      "connection closed by peer with transport code " + hex(ccerr.error_code) +
                          suffix);
  }

  void run_pending_close() {
    PendingClose pc = std::move(*pending_close);
    pending_close.reset();
    close_app(pc.code, pc.wire_reason, std::move(pc.reason));
  }

  void close_app(std::uint64_t code, std::string_view wire_reason, Error reason) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const std::uint8_t*>(wire_reason.data()),
        wire_reason.size());
    close_now(&ccerr, std::move(reason));
  }

  // Ends the connection: sends CONNECTION_CLOSE when `ccerr` is given,
  // stops the socket and timer, and reports `reason` once.
  void close_now(const ngtcp2_connection_close_error* ccerr, Error reason) {
    if (closed) return;
    closed = true;
    if (ccerr && conn && !ngtcp2_conn_is_in_closing_period(conn) &&
        !ngtcp2_conn_is_in_draining_period(conn)) {
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
          conn, &ps.path, &pi, send_buf.data(), send_buf.size(), ccerr, now_ns());
      if (n > 0) {
        boost::system::error_code ec;
        socket.send(asio::buffer(send_buf.data(), static_cast<std::size_t>(n)), 0, ec);
        if (!ec) count_sent(1, static_cast<std::size_t>(n));
      }
    }
    publish_stats();
    boost::system::error_code ignored;
    timer.cancel();
    socket.close(ignored);
    events.on_closed(reason);
  }

  void close(std::uint64_t code, std::string_view wire_reason, Error reason) {
    if (closed || pending_close) return;
    if (!conn) {
      closed = true;
      events.on_closed(reason);
      return;
    }
    // ngtcp2 must not write from inside its own callbacks.
    if (inside_ngtcp2) {
      pending_close.emplace(PendingClose{code, std::string(wire_reason), std::move(reason)});
      return;
    }
    // What the layer above wrote last (a CLOSE capsule) leaves before the
    // CONNECTION_CLOSE, best effort.
    flush();
    if (closed) return;
    close_app(code, wire_reason, std::move(reason));
  }

  // -- timer --
  void arm_timer() {
    if (closed) return;
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    // A held stream end waits no longer than the held acknowledgement.
    if (!held_fins.empty()) expiry = std::min(expiry, ack_hold_until);
    if (ack_hold_until != 0 && expiry < ack_hold_until) {
      ngtcp2_conn_stat cs;
      ngtcp2_conn_get_conn_stat(conn, &cs);
      expiry = held_expiry(expiry, ack_hold_until, cs.loss_detection_timer);
    }
    switch (timer_action(expiry, armed_expiry, now_ns())) {
      case TimerAction::keep:
        return;
      case TimerAction::handle:
        // At once, but once per turn: what handling it writes may leave
        // another expiry due, which then waits for the next turn.
        if (handling_expiry) {
          post_expiry();
        } else {
          handling_expiry = true;
          on_timer();
          handling_expiry = false;
        }
        return;
      case TimerAction::rearm:
        break;
    }
    armed_expiry = expiry;
    timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
    auto keep = owner.lock();
    timer.async_wait(asio::bind_executor(strand, [this, keep](boost::system::error_code ec) {
      if (ec || closed) return;
      armed_expiry = kNoExpiry;
      on_timer();
    }));
  }

  void post_expiry() {
    if (expiry_posted) return;
    expiry_posted = true;
    auto keep = owner.lock();
    asio::post(strand, [this, keep] {
      expiry_posted = false;
      if (!closed) on_timer();
    });
  }

  void on_timer() {
    inside_ngtcp2 = true;
    const int rv = ngtcp2_conn_handle_expiry(conn, now_ns());
    inside_ngtcp2 = false;
    note_congestion();
    if (pending_close) {
      run_pending_close();
      return;
    }
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      close_now(nullptr, make_error(ErrorCode::timeout, "QUIC connection idle timeout"));
      return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      close_now(nullptr, make_error(ErrorCode::timeout, "QUIC handshake timed out"));
      return;
    }
    if (rv != 0) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      close_now(&ccerr, make_error(ErrorCode::connection_closed,
                                   std::string("QUIC timer failed: ") + ngtcp2_strerror(rv)));
      return;
    }
    flush();
  }

  // -- write path --
  // One flush serves every request made before it runs, and none is left
  // to do when another flush (after a read or a timer) went first. Inside a
  // handler that opened a tail (a batch of call starts, a read) it runs at
  // the end of that handler, after the whole batch's writes; elsewhere it is
  // posted.
  void schedule_flush() {
    flush_wanted = true;
    if (flush_posted || flush_deferred || closed || !conn) return;
    std::shared_ptr<void> keep = owner.lock();
    if (keep && runtime::HandlerTail::defer(strand.context(), tail_flush)) {
      flush_deferred = true;
      tail_flush.keep = std::move(keep);
      return;
    }
    post_flush(std::move(keep));
  }

  // A flush from the scheduler's queue: also the one that goes on after a
  // flush spent its turn's budget, so it must not run in the same turn.
  void post_flush(std::shared_ptr<void> keep) {
    flush_wanted = true;
    if (flush_posted || closed || !conn) return;
    flush_posted = true;
    asio::post(strand, [this, keep = std::move(keep)] {
      flush_posted = false;
      if (flush_wanted) flush();
    });
  }

  // The flush a handler's tail runs. `keep` holds the connection's owner
  // from the deferral until then, as a posted flush's handler would.
  struct TailFlush final : runtime::TailTask {
    explicit TailFlush(Impl& i) : impl(i) {}
    void run_tail() override {
      auto hold = std::move(keep);
      impl.flush_deferred = false;
      if (impl.flush_wanted) impl.flush();
    }
    void drop_tail() override {
      impl.flush_deferred = false;
      keep.reset();
    }
    Impl& impl;
    std::shared_ptr<void> keep;
  };

  // A stream end with nothing before it waits, like an acknowledgement,
  // for a packet of ours to ride on, for at most the acknowledgement hold.
  bool may_hold_fin(const Stream& s) const {
    return handshake_confirmed && !closed && !pending_close && !s.queued && !s.blocked &&
           s.send.unsent_size() == 0;
  }

  void hold_fin(std::int64_t id) {
    held_fins.push_back(id);
    if (ack_hold_until == 0) ack_hold_until = now_ns() + ack_hold_limit;
    arm_timer();
  }

  void release_held_fins() {
    for (const std::int64_t id : held_fins) {
      auto it = streams.find(id);
      if (it != streams.end()) enqueue(id, it->second);
    }
    held_fins.clear();
  }

  void enqueue(std::int64_t id, Stream& s) {
    if (s.queued || s.blocked || s.shut_wr) return;
    if (s.send.unsent_size() == 0 && !(s.fin_requested && !s.fin_sent)) return;
    s.queued = true;
    ready[static_cast<std::size_t>(s.cls)].push_back(id);
  }

  // Streams that ran out of flow-control credit are offered to the next
  // write after every batch of received packets: MAX_DATA has no callback,
  // and a STOP_SENDING none either (ngtcp2 resets the half on its own), so
  // the write is where a stream learns both. One still without credit
  // comes back here at once; one the peer stopped fails there.
  void requeue_unblocked() {
    if (blocked.empty() || closed) return;
    std::vector<std::int64_t> offered;
    offered.swap(blocked);
    for (const std::int64_t id : offered) {
      auto it = streams.find(id);
      if (it == streams.end()) continue;
      it->second.blocked = false;
      enqueue(id, it->second);
    }
  }

  // The next stream to send, round-robin within the most urgent class.
  std::pair<std::int64_t, Stream*> next_stream() {
    for (auto& queue : ready) {
      while (!queue.empty()) {
        const std::int64_t id = queue.front();
        auto it = streams.find(id);
        if (it != streams.end() && it->second.queued && !it->second.shut_wr) {
          return {id, &it->second};
        }
        if (it != streams.end()) it->second.queued = false;
        queue.pop_front();
      }
    }
    return {-1, nullptr};
  }

  void dequeue_front(Stream& s) {
    ready[static_cast<std::size_t>(s.cls)].pop_front();
    s.queued = false;
  }

  // After data of the front stream went out: it moves to the back of its
  // class while it has more, so streams of one class share the packets.
  void rotate_front(std::int64_t id, Stream& s) {
    auto& queue = ready[static_cast<std::size_t>(s.cls)];
    queue.pop_front();
    if (s.send.unsent_size() > 0 || (s.fin_requested && !s.fin_sent)) {
      queue.push_back(id);
    } else {
      s.queued = false;
    }
  }

  void account(Stream& s, ngtcp2_ssize ndatalen, bool fin_offered) {
    if (ndatalen < 0) return;
    s.send.mark_sent(static_cast<std::uint64_t>(ndatalen));
    if (!fin_offered || s.send.unsent_size() > 0) return;
    s.fin_sent = true;
    s.fin_with_data = ndatalen > 0;
    if (ndatalen == 0) lone_end_in_packet = true;
  }

  // Writes the next packet into `dest`: its size, 0 when nothing more may
  // go now (congestion, pacing, nothing queued), or -1 once a fatal error
  // closed the connection.
  ngtcp2_ssize write_packet(std::uint8_t* dest, std::size_t destlen, ngtcp2_tstamp ts,
                            std::vector<std::int64_t>& stopped) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    lone_end_in_packet = false;
    for (;;) {
      if (pending_close) return 0;
      ngtcp2_ssize nwrite;
      if (!datagrams.empty()) {
        auto& front = datagrams.front();
        ngtcp2_vec v{front.data(), front.size()};
        int accepted = 0;
        inside_ngtcp2 = true;
        nwrite = ngtcp2_conn_writev_datagram(conn, &ps.path, &pi, dest, destlen, &accepted,
                                             NGTCP2_WRITE_DATAGRAM_FLAG_MORE, next_datagram_id,
                                             &v, 1, ts);
        inside_ngtcp2 = false;
        if (nwrite == NGTCP2_ERR_WRITE_MORE) {
          datagrams.pop_front();
          ++next_datagram_id;
          continue;
        }
        if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE) {
          datagrams.pop_front();  // too big for the peer, or the peer takes none
          continue;
        }
        if (nwrite < 0) {
          fatal(static_cast<int>(nwrite));
          return -1;
        }
        if (accepted) {
          datagrams.pop_front();
          ++next_datagram_id;
        }
        if (nwrite == 0 && !accepted &&
            front.size() + kDatagramPacketOverhead >
                ngtcp2_conn_get_path_max_tx_udp_payload_size(conn)) {
          // A datagram that fits the peer's limit but no packet of this path
          // would stay at the head of the queue forever.
          datagrams.pop_front();
          continue;
        }
        return nwrite;
      }

      auto [id, s] = next_stream();
      std::array<ngtcp2_vec, kMaxVecPerWrite> vec;
      std::size_t vcnt = 0;
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      bool fin_offered = false;
      if (s) {
        std::array<SendBuffer::Piece, kMaxVecPerWrite> pieces;
        vcnt = s->send.unsent(pieces);
        std::uint64_t offered = 0;
        for (std::size_t i = 0; i < vcnt; ++i) {
          vec[i] = ngtcp2_vec{const_cast<std::uint8_t*>(pieces[i].data), pieces[i].size};
          offered += pieces[i].size;
        }
        // FIN goes with the last byte; ngtcp2 sets it only if all of
        // `vec` fits, which account() checks afterwards.
        if (s->fin_requested && !s->fin_sent && offered == s->send.unsent_size()) {
          flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
          fin_offered = true;
        }
      }
      ngtcp2_ssize ndatalen = -1;
      inside_ngtcp2 = true;
      nwrite = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, dest, destlen, &ndatalen, flags, id,
                                         vec.data(), vcnt, ts);
      inside_ngtcp2 = false;
      if (nwrite < 0) {
        switch (nwrite) {
          case NGTCP2_ERR_STREAM_DATA_BLOCKED:
            if (!s) break;
            s->blocked = true;
            blocked.push_back(id);
            dequeue_front(*s);
            continue;
          case NGTCP2_ERR_STREAM_SHUT_WR:
          case NGTCP2_ERR_STREAM_NOT_FOUND:
            if (!s) break;
            s->shut_wr = true;
            dequeue_front(*s);
            stopped.push_back(id);
            continue;
          case NGTCP2_ERR_WRITE_MORE:
            if (s) {
              account(*s, ndatalen, fin_offered);
              rotate_front(id, *s);
            }
            continue;
          default:
            break;
        }
        fatal(static_cast<int>(nwrite));
        return -1;
      }
      if (s && ndatalen >= 0) {
        account(*s, ndatalen, fin_offered);
        rotate_front(id, *s);
      }
      return nwrite;
    }
  }

  // Writes packets until ngtcp2 has nothing more to send now, the socket is
  // full or the turn's budget is spent. Packets of one size go out together,
  // as one segmented send: up to the send quantum, so pacing still spaces
  // the batches.
  void flush() {
    if (closed || !conn || inside_ngtcp2) return;
    flush_wanted = false;
    // Whatever acknowledgement or credit is due goes out now, alone or
    // with our data.
    ack_hold_until = 0;
    consumed_since_flush = 0;
    release_held_fins();
    if (!pending_batches.empty() && !send_pending_batches()) return;

    const ngtcp2_tstamp ts = now_ns();
    // Room for the largest packet ngtcp2 may write, a path MTU probe: with
    // less, it skips its probes and the path stays at its smallest size.
    const std::size_t slot = ngtcp2_conn_get_max_tx_udp_payload_size(conn);
    const std::size_t path_size = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
    const std::size_t quantum = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn), path_size);
    const std::size_t max_batch =
        std::clamp<std::size_t>(quantum / path_size, 1, kMaxPacketsPerBatch);
    // Reported once the packet is done: ngtcp2 takes no other call while
    // it coalesces frames into one packet.
    std::vector<std::int64_t> stopped;
    std::size_t packets = 0;
    std::size_t offset = 0, segment = 0, count = 0;
    bool socket_full = false;

    while (packets < kMaxPacketsPerFlush && !socket_full && !pending_close) {
      const ngtcp2_ssize nwrite = write_packet(send_buf.data() + offset, slot, ts, stopped);
      if (nwrite < 0) return;
      if (nwrite == 0) break;
      const auto n = static_cast<std::size_t>(nwrite);
      ++packets;
      // Written, and for ngtcp2 sent: a test's stand-in for a lost packet.
      if (lone_end_in_packet && take_lone_end_drop()) continue;
      if (count > 0 && n > segment) {
        // Larger than the batch's packets (a probe): the batch goes first.
        socket_full = !send_batch(0, offset, segment);
        std::memmove(send_buf.data(), send_buf.data() + offset, n);
        offset = count = 0;
        if (socket_full) {
          keep_batch(0, n, n);
          break;
        }
      }
      if (count == 0) segment = n;
      offset += n;
      ++count;
      if (n < segment || count == max_batch || offset + slot > send_buf.size()) {
        socket_full = !send_batch(0, offset, segment);
        offset = count = 0;
        pace(ts);
      }
    }
    if (count > 0) {
      send_batch(0, offset, segment);
      pace(ts);
    }
    if (pending_close) {
      run_pending_close();
      return;
    }
    if (packets == kMaxPacketsPerFlush && pending_batches.empty()) post_flush(owner.lock());
    publish_stats();
    arm_timer();
    for (const std::int64_t id : stopped) {
      if (closed) break;
      events.on_send_stopped(id);
    }
  }

  // Sets the pacer's next send time after a batch, for bulk sends only:
  // the congestion window, not the application, limits them, and spacing
  // their batches keeps a burst from overrunning a queue on the path. A
  // request and its answer go out unpaced, so they cost no pacing timer.
  // And not before the handshake is confirmed: until its first RTT sample
  // ngtcp2 assumes a long one and would hold the client's last handshake
  // flight for milliseconds.
  void pace(ngtcp2_tstamp ts) {
    if (!handshake_confirmed) return;
    const bool bulk = !datagrams.empty() ||
                      std::any_of(ready.begin(), ready.end(), [](const auto& q) { return !q.empty(); });
    if (bulk) ngtcp2_conn_update_pkt_tx_time(conn, ts);
  }

  void fatal(int rv) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    close_now(&ccerr, make_error(ErrorCode::connection_closed,
                                 std::string("QUIC write failed: ") + ngtcp2_strerror(rv)));
  }

  void count_sent(std::size_t packets, std::size_t bytes) {
    if (packets > 0) received_since_sent = 0;
    stats.packets_sent += packets;
    stats.bytes_sent += bytes;
  }

  // Sends the packets in send_buf[from, to), `segment` bytes each but the
  // last. False when the socket is full: the rest is kept, sent first once
  // the socket is writable, and nothing else is written meanwhile.
  bool send_batch(std::size_t from, std::size_t to, std::size_t segment) {
    const std::span<const std::uint8_t> data(send_buf.data() + from, to - from);
    const SendOutcome out = send_udp_packets(socket.native_handle(), data, segment, gso);
    const std::size_t done = std::min(data.size(), out.packets * segment);
    count_sent(out.packets, done);
    if (!out.would_block) return true;
    keep_batch(from + done, to, segment);
    return false;
  }

  void keep_batch(std::size_t from, std::size_t to, std::size_t segment) {
    pending_batches.push_back(PendingBatch{
        std::vector<std::uint8_t>(send_buf.begin() + static_cast<std::ptrdiff_t>(from),
                                  send_buf.begin() + static_cast<std::ptrdiff_t>(to)),
        segment});
    wait_writable();
  }

  bool send_pending_batches() {
    while (!pending_batches.empty()) {
      PendingBatch& b = pending_batches.front();
      const SendOutcome out = send_udp_packets(socket.native_handle(), b.data, b.segment, gso);
      const std::size_t done = std::min(b.data.size(), out.packets * b.segment);
      count_sent(out.packets, done);
      if (out.would_block) {
        b.data.erase(b.data.begin(), b.data.begin() + static_cast<std::ptrdiff_t>(done));
        wait_writable();
        return false;
      }
      pending_batches.pop_front();
    }
    return true;
  }

  void wait_writable() {
    if (waiting_writable) return;
    waiting_writable = true;
    auto keep = owner.lock();
    socket.async_wait(udp::socket::wait_write,
                      asio::bind_executor(strand, [this, keep](boost::system::error_code ec) {
                        waiting_writable = false;
                        if (!ec && !closed) flush();
                      }));
  }

  // -- statistics --
  void note_congestion() {
    if (!conn) return;
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn, &cs);
    // Each congestion event restarts recovery at a new instant; seeing the
    // instant change after a packet or timer is seeing one event.
    if (cs.congestion_recovery_start_ts != last_recovery_start &&
        cs.congestion_recovery_start_ts != UINT64_MAX && cs.congestion_recovery_start_ts != 0) {
      ++stats.congestion_events;
    }
    last_recovery_start = cs.congestion_recovery_start_ts;
  }

  std::size_t compute_max_datagram() const {
    if (closed || !conn) return 0;
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn);
    if (remote == nullptr || remote->max_datagram_frame_size == 0) return 0;
    // The frame limit covers the type byte and the length varint too.
    const std::uint64_t frame_limit =
        remote->max_datagram_frame_size > 9 ? remote->max_datagram_frame_size - 9 : 0;
    const std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
    const std::size_t path_limit =
        path > kDatagramPacketOverhead ? path - kDatagramPacketOverhead : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(frame_limit, path_limit));
  }

  void publish_stats() {
    if (!conn) return;
    published_max_datagram.store(compute_max_datagram(), std::memory_order_relaxed);
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn, &cs);
    // ngtcp2 marks "no sample yet" with UINT64_MAX; that reads as 0 here.
    const auto duration = [](std::uint64_t ns) {
      return std::chrono::nanoseconds(ns == UINT64_MAX ? 0 : static_cast<std::int64_t>(ns));
    };
    stats.smoothed_rtt = duration(cs.smoothed_rtt);
    stats.latest_rtt = duration(cs.latest_rtt);
    stats.min_rtt = duration(cs.min_rtt);
    stats.rttvar = duration(cs.rttvar);
    stats.cwnd = cs.cwnd;
    stats.ssthresh = cs.ssthresh;
    stats.bytes_in_flight = cs.bytes_in_flight;
    stats.delivery_rate = cs.delivery_rate_sec;
    stats.max_udp_payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
    stats.pto_count = cs.pto_count;
    stats.lost_packets = lost_stream_packets + lost_datagrams;
    stats.streams_blocked_bidi_tx = bidi_blocked_count;
    std::lock_guard lock(stats_mutex);
    published = stats;
  }

  Strand strand;
  WakeService& wake;
  ConnectionEvents& events;
  ConnectionConfig config;
  TlsConfig tls_config;
  std::unique_ptr<TlsSession> tls;
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_conn* conn = nullptr;
  udp::socket socket;
  asio::steady_timer timer;
  ngtcp2_tstamp armed_expiry = kNoExpiry;
  // An acknowledgement held back for a packet of ours to carry it: until
  // when at the latest (0 = none held), and packets read since we last sent.
  ngtcp2_tstamp ack_hold_until = 0;
  ngtcp2_duration ack_hold_limit = 0;
  std::size_t received_since_sent = 0;
  std::uint64_t consumed_since_flush = 0;  // credit granted and not yet offered
  bool handling_expiry = false;
  bool expiry_posted = false;
  sockaddr_storage local_addr{};
  sockaddr_storage remote_addr{};
  socklen_t local_len = 0;
  socklen_t remote_len = 0;
  std::weak_ptr<void> owner;

  StreamMap streams;
  // Map nodes of closed streams, each Stream's chunk list keeping its
  // capacity, for the streams opened next: a call opens and closes a
  // stream, and taking a spare spares the allocations of both.
  std::vector<StreamMap::node_type> spare_streams;
  std::array<std::deque<std::int64_t>, 3> ready;
  // Stream ends waiting for the next flush (may_hold_fin).
  std::vector<std::int64_t> held_fins;
  std::vector<std::int64_t> blocked;
  std::deque<std::vector<std::uint8_t>> datagrams;
  std::uint64_t next_datagram_id = 0;

  std::unique_ptr<UdpReceiver> receiver;
  std::vector<std::uint8_t> send_buf;
  struct PendingBatch {
    std::vector<std::uint8_t> data;
    std::size_t segment;
  };
  std::deque<PendingBatch> pending_batches;
  bool gso = false;
  bool handshake_confirmed = false;
  bool waiting_writable = false;
  bool flush_posted = false;
  bool flush_deferred = false;  // tail_flush waits in a handler's tail
  TailFlush tail_flush{*this};
  bool flush_wanted = false;  // asked for since the last flush
  bool inside_ngtcp2 = false;  // in a call that may run our callbacks
  // The packet being written carries a stream's end, first sent, in a frame
  // of its own.
  bool lone_end_in_packet = false;
  bool closed = false;
  struct PendingClose {
    std::uint64_t code;
    std::string wire_reason;
    Error reason;
  };
  std::optional<PendingClose> pending_close;

  bool bidi_blocked = false;
  std::uint64_t bidi_blocked_count = 0;
  std::uint64_t lost_stream_packets = 0;
  std::uint64_t lost_datagrams = 0;
  ngtcp2_tstamp last_recovery_start = UINT64_MAX;
  ConnectionStats stats;  // strand-only working copy
  mutable std::mutex stats_mutex;
  ConnectionStats published;  // what other threads read
  std::atomic<std::size_t> published_max_datagram{0};
};

namespace {

using Impl = Connection::Impl;

Impl* impl_of(void* user_data) { return static_cast<Impl*>(user_data); }

// Every trampoline ends the same way: a failed member, or a close requested
// while ngtcp2 was inside its own code, stops the packet's processing.
int done(Impl* impl, const Result<void, Error>& r) {
  if (!r) {
    impl->pending_close.emplace(Impl::PendingClose{kInternalErrorCode, {}, r.error()});
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  return impl->pending_close ? NGTCP2_ERR_CALLBACK_FAILURE : 0;
}

int handshake_completed(ngtcp2_conn*, void* user_data) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_handshake_completed());
}

int handshake_confirmed(ngtcp2_conn*, void* user_data) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_handshake_confirmed());
}

int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                     const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_recv_stream_data(stream_id, std::span(data, datalen),
                                              (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0));
}

int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset,
                             std::uint64_t datalen, void* user_data, void*) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_acked(stream_id, offset, datalen));
}

int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                 void* user_data, void*) {
  Impl* impl = impl_of(user_data);
  const bool clean = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) == 0;
  return done(impl, impl->on_stream_close(stream_id, clean));
}

int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t app_error_code,
                 void* user_data, void*) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_stream_reset(stream_id, app_error_code));
}

int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* user_data) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_bidi_credit());
}

void rand_cb(std::uint8_t* dest, std::size_t destlen, const ngtcp2_rand_ctx*) {
  random_bytes(std::span(dest, destlen));
}

int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                          void* user_data) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_new_cid(cid, token, cidlen));
}

int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t datalen,
                  void* user_data) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_datagram(std::span(data, datalen)));
}

int lost_datagram(ngtcp2_conn*, std::uint64_t, void* user_data) {
  Impl* impl = impl_of(user_data);
  return done(impl, impl->on_lost_datagram());
}

// The one table of callbacks; the crypto ones are ngtcp2's GnuTLS glue.
constexpr ngtcp2_callbacks kCallbacks = {
    .client_initial = ngtcp2_crypto_client_initial_cb,
    .recv_client_initial = nullptr,
    .recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb,
    .handshake_completed = handshake_completed,
    .recv_version_negotiation = nullptr,
    .encrypt = ngtcp2_crypto_encrypt_cb,
    .decrypt = ngtcp2_crypto_decrypt_cb,
    .hp_mask = ngtcp2_crypto_hp_mask_cb,
    .recv_stream_data = recv_stream_data,
    .acked_stream_data_offset = acked_stream_data_offset,
    .stream_open = nullptr,
    .stream_close = stream_close,
    .recv_stateless_reset = nullptr,
    .recv_retry = ngtcp2_crypto_recv_retry_cb,
    .extend_max_local_streams_bidi = extend_max_local_streams_bidi,
    .extend_max_local_streams_uni = nullptr,
    .rand = rand_cb,
    .get_new_connection_id = get_new_connection_id,
    .remove_connection_id = nullptr,
    .update_key = ngtcp2_crypto_update_key_cb,
    .path_validation = nullptr,
    .select_preferred_addr = nullptr,
    .stream_reset = stream_reset,
    .extend_max_remote_streams_bidi = nullptr,
    .extend_max_remote_streams_uni = nullptr,
    .extend_max_stream_data = nullptr,
    .dcid_status = nullptr,
    .handshake_confirmed = handshake_confirmed,
    .recv_new_token = nullptr,
    .delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb,
    .delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb,
    .recv_datagram = recv_datagram,
    .ack_datagram = nullptr,
    .lost_datagram = lost_datagram,
    .get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb,
    .stream_stop_sending = nullptr,
    .version_negotiation = ngtcp2_crypto_version_negotiation_cb,
    .recv_rx_key = nullptr,
    .recv_tx_key = nullptr,
    .early_data_rejected = nullptr,
};

}  // namespace

Result<void, Error> Connection::Impl::start(const udp::endpoint& remote,
                                            std::string_view server_name,
                                            std::weak_ptr<void> owner_ref) {
  owner = std::move(owner_ref);
  const auto io_error = [&](const char* what, const boost::system::error_code& ec) {
    return make_error(ErrorCode::io, std::string(what) + ": " + ec.message());
  };
  boost::system::error_code ec;
  // The socket speaks the family of the peer it connects to, so an IPv4
  // server works on a host without IPv6 and the other way round.
  socket.open(remote.protocol(), ec);
  if (ec) return fail(io_error("cannot open UDP socket", ec));
  socket.connect(remote, ec);
  if (ec) return fail(io_error("cannot connect UDP socket", ec));
  socket.non_blocking(true, ec);
  if (ec) return fail(io_error("cannot set up UDP socket", ec));
  const UdpSocketSetup setup = tune_udp_socket(socket.native_handle(), remote.address().is_v6());
  gso = setup.gso;
  stats.receive_buffer = setup.receive_buffer;
  const udp::endpoint local = socket.local_endpoint(ec);
  if (ec) return fail(io_error("cannot read UDP socket address", ec));
  local_len = static_cast<socklen_t>(local.size());
  std::memcpy(&local_addr, local.data(), local.size());
  remote_len = static_cast<socklen_t>(remote.size());
  std::memcpy(&remote_addr, remote.data(), remote.size());

  auto session = TlsSession::create(tls_config, server_name);
  if (!session) return fail(std::move(session.error()));
  tls = std::move(*session);

  ngtcp2_cid dcid, scid;
  fill_cid(dcid, config.routing_id, kRoutedCidLength);
  fill_cid(scid, config.routing_id, kRoutedCidLength);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  settings.max_stream_window = kMaxStreamWindow;
  settings.max_window = kMaxConnectionWindow;
#ifdef ZE_QUIC_TRACE
  settings.log_printf = trace_printf;
#endif
  if (config.handshake_timeout.count() > 0) {
    settings.handshake_timeout = static_cast<ngtcp2_duration>(config.handshake_timeout.count());
  }

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = 0;  // we accept no server-opened bidi stream
  params.initial_max_stream_data_uni = kUniStreamWindow;
  params.initial_max_data = kConnectionWindow;
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = kMaxPeerUniStreams;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(config.idle_timeout.count());
  params.max_datagram_frame_size = kMaxDatagramFrameSize;
  // A held acknowledgement leaves within the delay we advertise, so the
  // peer's loss timers, which allow for it, never fire for it.
  ack_hold_limit = params.max_ack_delay;

  const ngtcp2_path p = path();
  const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1,
                                        &kCallbacks, &settings, &params, nullptr, this);
  if (rv != 0) {
    return fail(make_error(ErrorCode::io, std::string("QUIC setup failed: ") +
                                              ngtcp2_strerror(rv)));
  }
  auto native = static_cast<gnutls_session_t>(tls->native_handle());
  if (ngtcp2_crypto_gnutls_configure_client_session(native) != 0) {
    return fail(make_error(ErrorCode::tls, "TLS setup for QUIC failed"));
  }
  conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
    return static_cast<Impl*>(ref->user_data)->conn;
  };
  conn_ref.user_data = this;
  gnutls_session_set_ptr(native, &conn_ref);
  ngtcp2_conn_set_tls_native_handle(conn, native);
  if (config.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(conn,
                                       static_cast<ngtcp2_duration>(config.keep_alive.count()));
  }

  receiver = std::make_unique<UdpReceiver>(kReceiveBatch, kReceiveDatagramSize);
  send_buf.resize(kSendBufferSize);
  start_receive();
  flush();
  return {};
}



void drop_next_lone_end_for_testing() { g_lone_ends_to_drop.fetch_add(1, std::memory_order_relaxed); }

std::size_t lone_ends_dropped_for_testing() { return g_lone_ends_dropped.load(std::memory_order_relaxed); }

void ignore_next_end_acks_for_testing() { g_ignore_next_end_acks.store(true, std::memory_order_relaxed); }

void stop_ignoring_end_acks_for_testing() { g_ignore_next_end_acks.store(false, std::memory_order_relaxed); }

Connection::Connection(Strand strand, const TlsConfig& tls, const ConnectionConfig& config,
                       ConnectionEvents& events)
    : impl_(std::make_unique<Impl>(std::move(strand), tls, config, events)) {}

Connection::~Connection() = default;

Result<void, Error> Connection::start(const udp::endpoint& remote, std::string_view server_name,
                                      std::weak_ptr<void> owner) {
  return impl_->start(remote, server_name, std::move(owner));
}

std::optional<std::int64_t> Connection::open_bidi_stream(StreamClass cls) {
  if (impl_->closed || !impl_->conn) return std::nullopt;
  std::int64_t id = -1;
  const int rv = ngtcp2_conn_open_bidi_stream(impl_->conn, &id, nullptr);
  if (rv != 0) {
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED && !impl_->bidi_blocked) {
      impl_->bidi_blocked = true;
      ++impl_->bidi_blocked_count;
    }
    return std::nullopt;
  }
  impl_->add_stream(id, cls);
  return id;
}

std::optional<std::int64_t> Connection::open_uni_stream(StreamClass cls) {
  if (impl_->closed || !impl_->conn) return std::nullopt;
  std::int64_t id = -1;
  if (ngtcp2_conn_open_uni_stream(impl_->conn, &id, nullptr) != 0) return std::nullopt;
  impl_->add_stream(id, cls);
  return id;
}

void Connection::write(std::int64_t id, std::vector<std::uint8_t> data) {
  auto it = impl_->streams.find(id);
  if (impl_->closed || it == impl_->streams.end()) return;
  Impl::Stream& s = it->second;
  if (s.shut_wr || s.fin_requested) return;
  s.send.append(std::move(data));
  impl_->enqueue(id, s);
  impl_->schedule_flush();
}

void Connection::finish(std::int64_t id, FinTiming timing) {
  auto it = impl_->streams.find(id);
  if (impl_->closed || it == impl_->streams.end()) return;
  Impl::Stream& s = it->second;
  if (s.shut_wr || s.fin_requested) return;
  s.fin_requested = true;
  if (g_ignore_next_end_acks.exchange(false, std::memory_order_relaxed)) s.end_acks_ignored = true;
  if (timing == FinTiming::with_next_packet && impl_->may_hold_fin(s)) {
    impl_->hold_fin(id);
    return;
  }
  impl_->enqueue(id, s);
  impl_->schedule_flush();
}

void Connection::reset_stream(std::int64_t id, std::uint64_t code) {
  if (impl_->closed || !impl_->conn) return;
  auto it = impl_->streams.find(id);
  if (it != impl_->streams.end()) {
    if (it->second.shut_wr) return;
    it->second.shut_wr = true;
  }
  ngtcp2_conn_shutdown_stream_write(impl_->conn, id, code);
  impl_->schedule_flush();
}

void Connection::stop_sending(std::int64_t id, std::uint64_t code) {
  if (impl_->closed || !impl_->conn) return;
  ngtcp2_conn_shutdown_stream_read(impl_->conn, id, code);
  impl_->schedule_flush();
}

void Connection::consume(std::int64_t id, std::uint64_t n) {
  if (impl_->closed || !impl_->conn || n == 0) return;
  ngtcp2_conn_extend_max_stream_offset(impl_->conn, id, n);
  ngtcp2_conn_extend_max_offset(impl_->conn, n);
  // A little credit waits for the next flush, whatever brings it (the held
  // acknowledgement, our next packet, a timer): ngtcp2 announces credit only
  // once half a window has come back, and the smallest window we grant is
  // many times this much, so the peer never waits for it.
  impl_->consumed_since_flush += n;
  if (impl_->consumed_since_flush < kQuietCredit) return;
  impl_->schedule_flush();
}

std::uint64_t Connection::unacked(std::int64_t id) const {
  auto it = impl_->streams.find(id);
  return it == impl_->streams.end() ? 0 : it->second.send.unacked_size();
}

bool Connection::end_acked(std::int64_t id) const {
  auto it = impl_->streams.find(id);
  return it == impl_->streams.end() || it->second.fin_acked;
}

void Connection::send_datagram(std::vector<std::uint8_t> data) {
  if (impl_->closed || !impl_->conn || impl_->datagrams.size() >= kMaxQueuedDatagrams) return;
  impl_->datagrams.push_back(std::move(data));
  impl_->schedule_flush();
}

std::size_t Connection::max_datagram_payload() const {
  return impl_->published_max_datagram.load(std::memory_order_relaxed);
}

std::uint64_t Connection::peer_max_datagram_frame_size() const {
  if (!impl_->conn) return 0;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(impl_->conn);
  return remote ? remote->max_datagram_frame_size : 0;
}

void Connection::close(std::uint64_t app_error_code, std::string_view wire_reason,
                       Error reason) {
  impl_->close(app_error_code, wire_reason, std::move(reason));
}

bool Connection::closed() const { return impl_->closed; }

ConnectionStats Connection::stats() const {
  std::lock_guard lock(impl_->stats_mutex);
  return impl_->published;
}

}  // namespace ze::quic
