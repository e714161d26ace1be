// One client QUIC connection: the only seam to ngtcp2.
//
// The connection owns a connected UDP socket, the retransmission timer, the
// TLS session and every stream's send buffer, and runs all of it on one
// executor, whose io_context exactly one thread runs: every member is called
// on that thread, and so is every event it reports. No lock or strand is
// needed, and a call running on that thread reaches it without a hand-off. The HTTP/3 layer above sees stream ids, byte spans and events,
// never an ngtcp2 type, so a later ngtcp2 API touches this file pair only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "rpc_transport/quic/error.h"
#include "rpc_transport/quic/fin_timing.h"
#include "rpc_transport/quic/stats.h"
#include "rpc_transport/quic/tls_config.h"
#include "support/result.h"

namespace ze::quic {

// The executor of the connection's thread (named for the role a strand would
// play: the one place its state is touched).
using Strand = boost::asio::io_context::executor_type;

struct ConnectionConfig {
  std::chrono::nanoseconds keep_alive{0};          // PING after this much quiet (0 = none)
  std::chrono::nanoseconds idle_timeout{0};        // close after this much silence (0 = none)
  std::chrono::nanoseconds handshake_timeout{0};   // give up the handshake after this (0 = none)
  std::optional<std::uint32_t> routing_id;         // routed connection ids when set
};

// Connection ids that carry a routing id: 0x01, the id big-endian, then 11
// random bytes, so a load balancer can route every packet of the connection.
inline constexpr std::size_t kRoutedCidLength = 16;
void make_routed_cid(std::uint32_t routing_id, std::span<std::uint8_t, kRoutedCidLength> out);

// What the connection tells the layer above, always on the strand and
// mostly from inside packet processing. Handlers may call the stream
// operations of the connection; close() from a handler takes effect once
// the packet is processed.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  virtual void on_handshake_completed() = 0;
  // Bytes of a stream in order; `fin` marks its end. A peer-opened stream
  // first shows up here.
  virtual void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) = 0;
  // The peer reset the stream it was sending.
  virtual void on_stream_reset(std::int64_t id, std::uint64_t code) = 0;
  // We can no longer send on the stream (the peer asked us to stop).
  virtual void on_send_stopped(std::int64_t id) = 0;
  // The peer acknowledged data of the stream; writers may go on.
  virtual void on_stream_acked(std::int64_t id) = 0;
  // The stream is gone on both sides; its id is never reported again.
  // Until the handler returns, unacked() and end_acked() still tell what
  // the peer acknowledged of it.
  virtual void on_stream_closed(std::int64_t id) = 0;
  // The peer raised its bidirectional stream limit.
  virtual void on_bidi_streams_available() = 0;
  virtual void on_datagram(std::span<const std::uint8_t> data) = 0;
  // The connection ended; reported once, after which nothing else is.
  virtual void on_closed(const Error& reason) = 0;
};

// Streams are sent in this order, so the peer sees our SETTINGS before the
// CONNECT and the CONNECT before any WebTransport stream, whatever packet
// they share.
enum class StreamClass : std::uint8_t { control = 0, request = 1, data = 2 };

// Tests only: the next packet of the process that carries a stream's end,
// first sent, in a frame of its own is written but not sent, as if the path
// lost it; ngtcp2 sends the end again once it finds it lost. And how many
// such packets were dropped so far.
void drop_next_lone_end_for_testing();
std::size_t lone_ends_dropped_for_testing();
// Tests only: the next stream of the process whose end is asked for
// (finish()) never counts its end acknowledged, whatever ngtcp2 tells of
// it, as when ngtcp2 resends a lone end merged into its lost last bytes and
// never reports it: its bytes are acknowledged as ever, and end_acked()
// stays false. Armed for the process, so a test arms it right before its
// own stream's end is asked for, and disarms it when done: a hook no
// stream took would otherwise wait for the next stream ended anywhere.
void ignore_next_end_acks_for_testing();
void stop_ignoring_end_acks_for_testing();

class Connection {
 public:
  Connection(Strand strand, const TlsConfig& tls, const ConnectionConfig& config,
             ConnectionEvents& events);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens a UDP socket in the address family of `remote`, connects it and
  // sends the first flight. `owner` is kept alive by every pending
  // operation of the connection.
  Result<void, Error> start(const boost::asio::ip::udp::endpoint& remote,
                            std::string_view server_name, std::weak_ptr<void> owner);

  // A new locally opened stream, or nothing while the peer's limit is
  // reached (on_bidi_streams_available tells when to try again).
  std::optional<std::int64_t> open_bidi_stream(StreamClass cls);
  std::optional<std::int64_t> open_uni_stream(StreamClass cls);

  void write(std::int64_t id, std::vector<std::uint8_t> data);
  // Ends the stream after the data written so far.
  void finish(std::int64_t id, FinTiming timing = FinTiming::prompt);
  // RESET_STREAM: abandons the send side with `code`.
  void reset_stream(std::int64_t id, std::uint64_t code);
  // STOP_SENDING: asks the peer to abandon its send side with `code`.
  void stop_sending(std::int64_t id, std::uint64_t code);
  // The application took `n` bytes of the stream: the peer may send as much
  // more, on the stream and on the connection.
  void consume(std::int64_t id, std::uint64_t n);
  // Bytes written to the stream and not yet acknowledged.
  std::uint64_t unacked(std::int64_t id) const;
  // Whether the stream's end was sent and acknowledged, with every byte
  // before it; true of a stream QUIC is done with. on_stream_closed still
  // gets the stream's own answer.
  bool end_acked(std::int64_t id) const;

  // Queues one datagram; one that no longer fits a packet is dropped.
  void send_datagram(std::vector<std::uint8_t> data);
  // The largest DATAGRAM payload that fits the peer's limit and a packet of
  // the current path; 0 when the peer accepts none or the connection is
  // closed. Safe from any thread: the value after the latest packets.
  std::size_t max_datagram_payload() const;

  // The peer's max_datagram_frame_size transport parameter (0 = it takes no
  // datagrams, or its parameters are not known yet).
  std::uint64_t peer_max_datagram_frame_size() const;

  // Ends the connection with an application CONNECTION_CLOSE and reports
  // `reason` through on_closed.
  void close(std::uint64_t app_error_code, std::string_view wire_reason, Error reason);
  bool closed() const;

  // Safe from any thread: the snapshot taken after the latest packets.
  ConnectionStats stats() const;

  // The ngtcp2 side, defined in connection.cc.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ze::quic
