// HTTP/3 and WebTransport over one QUIC connection, client side: the
// control and QPACK streams, SETTINGS, the extended CONNECT, the session's
// bidirectional streams and datagrams, and the session's end.
//
// Everything runs on the connection's thread: the event handlers, and the
// coroutines below, which client.cc awaits there (spawning them there when
// its caller runs elsewhere). Only the members marked thread-safe may be
// called from elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "rpc_transport/quic/client.h"
#include "rpc_transport/quic/connection.h"
#include "rpc_transport/quic/drain.h"
#include "rpc_transport/quic/frame_read.h"
#include "rpc_transport/quic/h3_frames.h"
#include "rpc_transport/quic/notifier.h"
#include "rpc_transport/quic/qpack.h"
#include "rpc_transport/quic/webtransport_wire.h"

namespace ze::quic {

// One bidirectional WebTransport stream, shared by its two handles and the
// session's map (until QUIC forgets the stream).
struct WtStream {
  WtStream(WakeService& wake, std::int64_t stream_id) : id(stream_id), readable(wake), writable(wake) {}

  std::int64_t id;
  // Receive side: bytes arrived and not yet read are recv[recv_head..], one
  // buffer that packets append to and readers take from, so a packet costs
  // no allocation once the buffer has grown to the stream's pace.
  std::vector<std::uint8_t> recv;
  std::size_t recv_head = 0;
  std::uint64_t recv_buffered = 0;  // recv.size() - recv_head
  bool recv_fin = false;
  bool recv_released = false;  // stopped, or its handle is gone
  std::optional<Error> recv_error;
  FrameRead frame;  // the frame read_frame is reading
  // The body of the last frame lent to the reader, and then the buffer the
  // next lent frame is read into, so a stream's lent frames share one.
  std::vector<std::uint8_t> lent;
  // Send side.
  bool announced = false;      // the stream's header is written
  bool send_finished = false;  // finished or reset by us
  bool send_reset = false;     // reset by us: the bytes not yet acknowledged never will be
  std::optional<Error> send_error;
  // Told once the send half has settled: every byte and the end written and
  // acknowledged (no error), or the half dead (reset by us, stopped by the
  // peer, the session or connection gone: why).
  std::vector<std::function<void(std::optional<Error>)>> settle_waiters;
  // Told once the end is written and every byte before it acknowledged,
  // whether or not the end's own acknowledgement was reported (QUIC may
  // never report it: connection.cc); let go untold once the half has
  // settled otherwise.
  std::vector<std::function<void()>> bytes_acked_waiters;
  // The stream carries a caller's input, which alone makes a stream owe its
  // peer anything (drain.h); set with input_held when the session adopts
  // the stream for a call that sends its caller's input.
  bool carries_input = false;
  // What the writer still holds and has not written here. Asked on the
  // session's thread.
  InputHeldProbe input_held;
  Notifier readable;
  Notifier writable;
};

class WebTransportSession final : public ConnectionEvents,
                                  public std::enable_shared_from_this<WebTransportSession> {
 public:
  WebTransportSession(boost::asio::io_context& io, const ClientConfig& config, Target target);
  ~WebTransportSession() override;

  const Strand& strand() const { return strand_; }

  // -- coroutines, run on the strand --
  boost::asio::awaitable<Result<void, Error>> establish();
  // `stop` (may be null) gives a wait for the peer's stream limit up.
  boost::asio::awaitable<Result<std::shared_ptr<WtStream>, Error>> open_stream(Deadline deadline, OpenStop* stop);
  boost::asio::awaitable<Result<std::size_t, Error>> read_some(std::shared_ptr<WtStream> s,
                                                               std::span<std::uint8_t> buffer);
  // Body is FrameBytes (the frame's own buffer, handed over) or FrameView
  // (lent: the body stays in the stream's `lent` buffer until its next frame
  // read).
  template <class Body>
  boost::asio::awaitable<Result<Body, FrameShortfall>> read_frame(std::shared_ptr<WtStream> s, std::uint32_t limit,
                                                                  Deadline deadline);
  boost::asio::awaitable<Result<void, Error>> write(std::shared_ptr<WtStream> s,
                                                    std::vector<std::uint8_t> bytes, Deadline deadline,
                                                    std::function<void()> queued = {});
  boost::asio::awaitable<Result<std::vector<std::uint8_t>, Error>> receive_datagram();

  // -- strand-only operations --
  // What read_frame would return, when the stream's buffered bytes, its end
  // or its failure decide it already; nothing, with nothing consumed, when
  // read_frame would have to wait. Never while a read_frame of the stream
  // is in progress (one reader at a time).
  template <class Body>
  std::optional<Result<Body, FrameShortfall>> try_read_frame(WtStream& s, std::uint32_t limit);
  void finish(WtStream& s, FinTiming timing = FinTiming::prompt);
  void reset(WtStream& s, std::uint32_t code);
  // A caller's input given up: see SendStream::give_up.
  void give_up(WtStream& s, std::uint32_t code);
  void stop(WtStream& s, std::uint32_t code);
  void release_send(WtStream& s);
  void release_recv(WtStream& s);
  // `done` runs once, on the strand, when the stream's send half settles
  // (see WtStream::settle_waiters); at once when it has.
  void when_send_settled(WtStream& s, std::function<void(std::optional<Error>)> done);
  // `done` runs once, on the strand, when the stream's end is written and
  // every byte before it acknowledged (see WtStream::bytes_acked_waiters);
  // at once when it is. Dropped unrun when the half settles undelivered.
  void when_bytes_acked(WtStream& s, std::function<void()> done);
  // The stream carries a caller's input; `held` tells what its writer
  // still holds (see WtStream::carries_input, WtStream::input_held).
  void carry_input(WtStream& s, InputHeldProbe held);
  // What the session's streams still owe the peer (drain.h); nothing once
  // the session is closed.
  SendBacklog backlog() const;
  // For the process's exit: no stream opens from now on (waiting opens
  // fail), and every stream that owes the peer nothing is let go: stopped,
  // and reset where its input never ended.
  void release_for_exit();
  // The close of a session nobody holds any more: once its streams owe the
  // peer nothing, or the wait for that is over (drain.h), as close() does.
  void close_when_drained(std::uint32_t code = 0, std::string reason = {});
  void send_datagram(std::vector<std::uint8_t> framed);
  // Closes the session from our side: CLOSE capsule and FIN at once, the
  // connection once the peer has ended its side of the CONNECT stream.
  void close(std::uint32_t code, std::string reason);
  // For the process's exit: stops every stream still open, so that the
  // peer hears each of them end, then closes the session as close() does;
  // what the streams still have to send is not reset. `done` runs on the strand once the connection is closed
  // (at once when it is already).
  void close_for_exit(std::function<void()> done);

  // -- thread-safe --
  std::optional<Error> close_reason() const;
  // See SendBacklog::progress: the latest count, for a look that cannot
  // wait for the strand.
  std::uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }
  std::optional<std::size_t> max_datagram_payload() const;
  std::uint64_t session_id() const { return session_id_.load(std::memory_order_acquire); }
  ConnectionStats stats() const { return conn_.stats(); }

  // -- ConnectionEvents --
  void on_handshake_completed() override;
  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) override;
  void on_stream_reset(std::int64_t id, std::uint64_t code) override;
  void on_send_stopped(std::int64_t id) override;
  void on_stream_acked(std::int64_t id) override;
  void on_stream_closed(std::int64_t id) override;
  void on_bidi_streams_available() override;
  void on_datagram(std::span<const std::uint8_t> data) override;
  void on_closed(const Error& reason) override;

 private:
  enum class State : std::uint8_t { connecting, awaiting_settings, awaiting_response, established, closed };

  class ControlSink;
  class ConnectSink;

  // A stream the server opened: its type, once known, decides its reader.
  struct PeerUniStream {
    std::vector<std::uint8_t> type_bytes;
    std::optional<std::uint64_t> type;
    bool ignored = false;
  };

  struct OpenWaiter {
    explicit OpenWaiter(WakeService& wake) : ready(wake) {}
    Notifier ready;
    std::shared_ptr<WtStream> stream;  // set when a stream was opened for it
    InputHeldProbe input_held;         // the input its stream carries, if any
  };

  boost::asio::awaitable<Result<boost::asio::ip::udp::endpoint, Error>> resolve();
  // Takes what the stream holds into its frame; true once the frame's
  // outcome is set (the whole frame, or why it cannot finish).
  bool advance_frame(WtStream& s);
  // A fresh frame read, into the stream's lent buffer when `lend`.
  static void start_frame(WtStream& s, std::uint32_t limit, bool lend);
  // `buffer`'s capacity to `spares` (when there is room), or the last spare
  // to an empty `buffer`.
  static void keep_spare(std::vector<std::uint8_t>& buffer, std::vector<std::vector<std::uint8_t>>& spares);
  static void take_spare(std::vector<std::uint8_t>& buffer, std::vector<std::vector<std::uint8_t>>& spares);
  // Makes sure the deadline timer fires no later than `at`.
  void watch_deadline(Deadline at);
  void on_deadline_timer();
  void maybe_send_connect();
  Result<void, Error> queue_write(WtStream& s, std::vector<std::uint8_t> bytes);
  bool write_must_wait(const WtStream& s) const;
  std::size_t take_received(WtStream& s, std::span<std::uint8_t> buffer);
  // `input_held`: the caller's input the stream carries from now on, if any.
  std::shared_ptr<WtStream> adopt_stream(std::int64_t id, const InputHeldProbe& input_held);
  void announce(WtStream& s);
  void on_peer_settings(const h3::PeerSettings& settings);
  void on_response(const qpack::HeaderList& headers);
  void on_capsule(const wt::CapsuleReader::Capsule& capsule);
  void on_connect_stream_end(bool reset, std::uint64_t code);
  void handle_peer_uni(std::int64_t id, std::span<const std::uint8_t> data, bool fin);
  void handle_connect_data(std::span<const std::uint8_t> data, bool fin);
  // Ends the session with `why`; closes the connection with `h3_code`.
  void end_session(Error why, std::uint64_t h3_code);
  // The peer has read our CLOSE capsule, or waiting for it is over.
  void finish_close();
  void protocol_error(const h3::H3Error& e, const char* where);
  void wake_all();
  // Runs what close_for_exit left waiting, once the connection is closed.
  void tell_exit_waiters();
  // Why the send half has settled (nothing: delivered), or nothing at all
  // while it has not.
  std::optional<std::optional<Error>> send_settlement(const WtStream& s) const;
  // Whether the end is written and every byte before it acknowledged, on a
  // half still alive.
  bool bytes_acked(const WtStream& s) const;
  // What one stream owes the peer, added to `owed`; false when nothing.
  bool add_debt(std::int64_t id, const WtStream& s, SendBacklog& owed) const;
  // RESET_STREAM on a half still alive: settled as reset by us, its
  // waiting writer woken.
  void reset_half(WtStream& s, std::uint32_t code);
  // Tells the stream's settle waiters when it has settled, and its
  // bytes-acknowledged waiters when their moment came.
  void settle(WtStream& s);
  void watch_drain();
  void on_drain_timer();

  Strand strand_;
  WakeService& wake_;  // the strand's, for the notifiers of the streams it adopts
  ClientConfig config_;
  Target target_;
  Connection conn_;
  qpack::Encoder qpack_encoder_;
  qpack::Decoder qpack_decoder_;
  std::unique_ptr<ControlSink> control_sink_;
  std::unique_ptr<ConnectSink> connect_sink_;
  h3::FrameReader control_reader_;
  h3::FrameReader connect_reader_;
  wt::CapsuleReader capsule_reader_;

  State state_ = State::connecting;
  Notifier state_changed_;
  std::optional<h3::PeerSettings> peer_settings_;
  std::optional<std::int64_t> connect_stream_;
  std::optional<wt::CloseSession> peer_close_;
  bool draining_ = false;
  bool exiting_ = false;  // release_for_exit() ran: no stream opens any more
  // Our CLOSE capsule is out and the connection waits for the peer's end
  // of the CONNECT stream, at most until close_timer_ fires.
  bool closing_ = false;
  std::unique_ptr<boost::asio::steady_timer> close_timer_;
  std::vector<std::function<void()>> exit_waiters_;
  // A close_when_drained() waiting for the streams: its bounds and its poll.
  std::optional<DrainClock> drain_;
  std::uint32_t drain_code_ = 0;
  std::string drain_reason_;
  std::unique_ptr<boost::asio::steady_timer> drain_timer_;
  // See SendBacklog::progress. Written on the strand only.
  std::atomic<std::uint64_t> progress_{0};

  std::unordered_map<std::int64_t, PeerUniStream> peer_uni_;
  bool have_peer_control_ = false;
  bool have_peer_qpack_encoder_ = false;
  bool have_peer_qpack_decoder_ = false;

  using StreamMap = std::unordered_map<std::int64_t, std::shared_ptr<WtStream>>;
  StreamMap streams_;
  // Closed streams' map nodes (empty pointers), reused by the streams opened
  // next: a call opens and closes one, and its node then costs nothing.
  std::vector<StreamMap::node_type> spare_nodes_;
  // Receive and lent buffers (empty, with their capacity) of streams whose
  // reader is gone, for the streams adopted next.
  std::vector<std::vector<std::uint8_t>> spare_recv_;
  std::vector<std::vector<std::uint8_t>> spare_lent_;
  std::deque<std::shared_ptr<OpenWaiter>> open_waiters_;
  std::deque<std::vector<std::uint8_t>> datagrams_;
  Notifier datagram_ready_;

  // One timer for the deadlines of every waiting operation: it fires at the
  // earliest deadline watched since it last fired, wakes every waiter, and
  // each waiter still inside its deadline watches it again.
  boost::asio::steady_timer deadline_timer_;
  Deadline deadline_armed_ = kNoDeadline;

  // Published for other threads: written once before closed_ is set.
  std::optional<Error> close_reason_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> session_id_{0};
};

}  // namespace ze::quic
