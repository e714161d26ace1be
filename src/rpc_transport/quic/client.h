// The WebTransport client: one session per QUIC connection, bidirectional
// streams and datagrams on it.
//
// Why awaitables in a public header: every caller is an Asio coroutine of
// the RPC transport. <boost/asio/awaitable.hpp> alone adds about a third of
// a second per translation unit and no socket, ngtcp2 or GnuTLS header,
// while a callback interface would make each caller rebuild the completion,
// executor and cancellation plumbing that these functions carry once.
//
// Threading: each session runs on the io_context it was connected with,
// which exactly one thread may run. Every function here may be called from
// any thread; an awaitable may be awaited from a coroutine on any executor
// and resumes it there. From that io_context's own thread (where the
// runtime runs a connection's calls) every operation runs directly, without
// a hand-off. The io_context must outlive every handle.
//
// Cancellation: every awaitable honours terminal cancellation (a deadline
// written as `op || timer`, a cancelled task) by returning
// ErrorCode::cancelled. A cancelled read_some loses no bytes; a cancelled
// read_frame drops the part of a frame it had taken, so the stream's frames
// end there for its reader (a frame reader that may be given up while the
// stream goes on runs as a task of its own: the RPC layer's frame pump).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "rpc_transport/quic/drain.h"
#include "rpc_transport/quic/error.h"
#include "rpc_transport/quic/fin_timing.h"
#include "rpc_transport/quic/stats.h"
#include "rpc_transport/quic/tls_config.h"
#include "support/result.h"

namespace boost::asio {
class io_context;
}

namespace ze::quic {

namespace detail {
struct SessionHandle;
struct StreamRef;
}  // namespace detail

template <class T>
using Awaitable = boost::asio::awaitable<T>;

// When an operation gives up waiting: it fails with deadline_passed once
// this time has come and it is still waiting. The session's one deadline
// timer checks every waiting operation, so a deadline costs no timer of
// its own. kNoDeadline waits as long as the stream and session live.
using Deadline = std::chrono::steady_clock::time_point;

// What a stream's input writer still holds (drain.h); asked on the
// session's thread.
using InputHeldProbe = std::function<HeldInput()>;

// How the caller of a stream open that waits for the peer's stream limit
// gives it up, from any thread: the open then fails with
// ErrorCode::cancelled at once, and takes no stream later.
//
// It also carries what the open's caller will send: a call that sends its
// caller's input sets carry_input() before the open, and the stream counts
// as carrying that input from the moment the session adopts it (drain.h),
// so that an exit beginning while the open reply is on its way sees what
// the input's writer holds.
class OpenStop {
 public:
  // Before the open only; read on the session's thread once it has begun.
  void carry_input(InputHeldProbe held) { input_held_ = std::move(held); }
  const InputHeldProbe& input_held() const { return input_held_; }

  void stop() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      wake.swap(wake_);
    }
    if (wake) wake();
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // The waiting open's side: `wake` runs once, on stop()'s thread, when the
  // open is given up; false when it is given up already. disarm() when the
  // wait is over.
  bool arm(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    wake_ = std::move(wake);
    return true;
  }
  void disarm() {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(wake_);
  }

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::function<void()> wake_;
  InputHeldProbe input_held_;
};
inline constexpr Deadline kNoDeadline = Deadline::max();

// Why read_frame ended without a whole frame.
struct FrameShortfall {
  enum class Kind : std::uint8_t {
    failed,         // the stream failed (`error`), or the deadline passed
    end_in_length,  // the stream ended before the four length bytes were read
    end_in_body,    // the stream ended before the announced bytes were read
    too_large,      // the announced length is above the limit
  };
  Kind kind = Kind::failed;
  Error error;               // for failed
  std::uint32_t length = 0;  // the announced length, once read
};

// A frame's body as a read hands it out: its own buffer, or a view lent
// from the stream's (see RecvStream::read_frame_view).
using FrameBytes = std::vector<std::uint8_t>;
using FrameView = std::span<const std::uint8_t>;

struct ClientConfig {
  explicit ClientConfig(TlsConfig tls_config) : tls(std::move(tls_config)) {}

  TlsConfig tls;                                    // trust roots or pins
  std::chrono::milliseconds keep_alive{15000};      // PING after this much quiet (0 = none)
  std::chrono::milliseconds idle_timeout{30000};    // the connection dies after this silence
  std::chrono::milliseconds handshake_timeout{10000};  // QUIC and TLS handshake limit
  // When set, every connection id we issue, and the destination id of our
  // first packets, is 16 bytes: 0x01, this id big-endian, 11 random bytes.
  std::optional<std::uint32_t> routing_id;
};

// Where a session goes: https://host:port/path.
struct Target {
  std::string host;         // DNS name or IP literal (an IPv6 one without brackets)
  std::uint16_t port = 443;
  std::string path = "/";   // path and query of the session URL
};

// The sending half of a bidirectional stream. Move-only, used by one task
// at a time. Dropping it before finish() resets the stream (code 0), so a
// peer never takes a half-sent body for a complete one.
class SendStream {
 public:
  SendStream();
  explicit SendStream(std::shared_ptr<detail::StreamRef> ref);
  SendStream(SendStream&&) noexcept;
  SendStream& operator=(SendStream&&) noexcept;
  ~SendStream();

  // Queues `bytes` (taken over: they stay put until the peer acknowledges
  // them) and completes once the stream's unacknowledged bytes are below
  // 1 MiB: the peer's reading paces the writer. Fails with stream_stopped, a
  // session or connection error, or invalid_argument after finish() or
  // reset(); a reset() while the write waits ends it at once, with
  // invalid_argument, whatever the peer's flow control holds back.
  // `queued`, if given, runs on the session's thread as the bytes are
  // queued, before the write waits: from then on the stream's
  // unacknowledged bytes count them (drain.h).
  Awaitable<Result<void, Error>> write(std::vector<std::uint8_t> bytes, Deadline deadline = kNoDeadline,
                                       std::function<void()> queued = {});
  // Ends the stream after the bytes written so far.
  void finish(FinTiming timing = FinTiming::prompt);
  // Abandons the stream with WebTransport application error `code`; a half
  // already finished ignores it.
  void reset(std::uint32_t code);
  // Gives up the caller's input this stream carries (carry_input, or its
  // OpenStop's): the half is reset with `code` whether or not its end was
  // written, unless it has settled already (every byte and the end
  // acknowledged, or nothing more able to go); from then on it owes the
  // peer nothing. On a stream that carries no input it is reset(). The
  // session's thread does the work, so any thread may call it, more than
  // once.
  void give_up(std::uint32_t code);
  // `done` runs once, on the session's thread, when this half has settled:
  // with nothing once finish() came and every byte written is acknowledged;
  // with why once nothing more can go (reset by us, STOP_SENDING received,
  // the session or connection closed). Runs at once when it has; never
  // resumes a coroutine inline, so it may wake one.
  void when_settled(std::function<void(std::optional<Error>)> done) const;
  // `done` runs once, on the session's thread, once finish() came and every
  // byte written is acknowledged, whether or not the end's acknowledgement
  // is ever reported (a read-on bounds its wait for that from here). Runs
  // at once when it is so; dropped unrun when the half settles undelivered
  // first.
  void when_bytes_acked(std::function<void()> done) const;
  // Marks the stream as carrying a caller's input, which alone can owe the
  // peer anything (drain.h). `held` tells, on the session's thread, what
  // the writer still holds and has not written here. (A call that knows
  // before its open says so through its OpenStop instead.)
  void carry_input(InputHeldProbe held) const;
  std::int64_t id() const;

 private:
  std::shared_ptr<detail::StreamRef> ref_;
};

// The receiving half. Move-only, one reader at a time. Dropping it before
// the end of the stream asks the peer to stop sending (code 0).
class RecvStream {
 public:
  RecvStream();
  explicit RecvStream(std::shared_ptr<detail::StreamRef> ref);
  RecvStream(RecvStream&&) noexcept;
  RecvStream& operator=(RecvStream&&) noexcept;
  ~RecvStream();

  // Copies the bytes available now (at least one, waiting if none) into
  // `buffer`, which must not be empty; 0 means the peer ended the stream.
  // Consumed bytes return flow-control credit to the peer, so a reader that
  // stops reading holds the sender back. Fails with stream_reset (the
  // peer's code in app_code) or a session or connection error.
  Awaitable<Result<std::size_t, Error>> read_some(std::span<std::uint8_t> buffer);
  // Reads one length-prefixed frame whole: a u32 little-endian N, then N
  // bytes, returned in one buffer and read in one operation however the
  // bytes arrive. N above `limit` fails with too_large before anything is
  // allocated for the frame (its four length bytes are read). Bytes are
  // consumed, and credit returned, as they arrive, so a frame may be larger
  // than the stream's flow-control window.
  Awaitable<Result<std::vector<std::uint8_t>, FrameShortfall>> read_frame(std::uint32_t limit,
                                                                          Deadline deadline = kNoDeadline);
  // read_frame without waiting: its outcome when the bytes, end or failure
  // of the stream that arrived so far decide it, else nothing, and then
  // nothing is consumed, so a read_frame that follows reads the frame whole.
  // Answers only on the session's thread: from any other it returns nothing
  // at once, since the stream's state lives there.
  std::optional<Result<std::vector<std::uint8_t>, FrameShortfall>> try_read_frame(std::uint32_t limit);
  // read_frame and try_read_frame with the body lent, for a reader done with
  // it before it reads on: the view holds until this stream's next frame
  // read (or the handle's end), and the stream reads its next lent frame
  // into the same buffer, so a stream's frames cost one allocation between
  // them. A buffer grown past 64 KiB is freed rather than kept.
  Awaitable<Result<FrameView, FrameShortfall>> read_frame_view(std::uint32_t limit, Deadline deadline = kNoDeadline);
  std::optional<Result<FrameView, FrameShortfall>> try_read_frame_view(std::uint32_t limit);
  // STOP_SENDING with WebTransport application error `code`.
  void stop(std::uint32_t code);
  std::int64_t id() const;

 private:
  std::shared_ptr<detail::StreamRef> ref_;
};

struct Stream {
  SendStream send;
  RecvStream recv;
};

// A WebTransport session. Copies share the session; it is closed (CLOSE
// capsule, then the connection) once the last copy and the last stream
// handle are gone, or by close(): either way only once its streams owe the
// peer nothing (drain.h).
class Session {
 public:
  Session();
  explicit Session(std::shared_ptr<detail::SessionHandle> handle);

  bool valid() const { return handle_ != nullptr; }

  // A new bidirectional stream; waits while the peer's stream limit is
  // reached, unless `stop` (may be null) gives the wait up. Fails once the
  // session is closed or draining.
  Awaitable<Result<Stream, Error>> open_stream(Deadline deadline = kNoDeadline, OpenStop* stop = nullptr) const;

  // The largest payload send_datagram takes now (the HTTP/3 datagram
  // prefix is already accounted for); nothing when the peer takes none or
  // the session is closed.
  std::optional<std::size_t> max_datagram_payload() const;
  // Hands one datagram to the connection without waiting; delivery is
  // never confirmed. invalid_argument when it is too large or the peer takes
  // no datagrams; the close reason once the session is closed.
  Result<void, Error> send_datagram(std::span<const std::uint8_t> payload) const;
  // The next datagram of this session (at most 256 wait; later ones are
  // dropped until the reader catches up).
  Awaitable<Result<std::vector<std::uint8_t>, Error>> receive_datagram() const;

  // Why the session ended; nothing while it is open. Never waits.
  std::optional<Error> close_reason() const;
  // The connection's statistics after its latest packets. Never waits;
  // still answers after the close.
  ConnectionStats stats() const;
  // The session's stream id (its CONNECT stream).
  std::uint64_t session_id() const;

  // Closes the session with WebTransport application error `code` and a
  // reason (at most 1024 bytes are sent), then the connection, once its
  // streams owe the peer nothing, or the wait for that is over (drain.h).
  void close(std::uint32_t code = 0, std::string reason = {}) const;

 private:
  std::shared_ptr<detail::SessionHandle> handle_;
};

// Resolves the host, performs the QUIC and TLS handshakes, exchanges HTTP/3
// SETTINGS and sends the extended CONNECT; succeeds on a 2xx answer. No
// deadline of its own beyond the handshake timeout: callers compose one.
// `config` and `target` are taken by value: the coroutine may outlive the
// caller's arguments.
Awaitable<Result<Session, Error>> connect(boost::asio::io_context& io, ClientConfig config,
                                          Target target);

// The process's exit, in three steps. Each waits for the runtime's
// workers: never call one on them.
//
// First, release_for_exit: from now on connect() fails at once and no
// session opens a stream (waiting opens fail too), and every stream that
// owes its peer nothing (drain.h) is let go: stopped, and reset where its
// input never ended. Calls that owed nothing end; those that owe go on.
// Waits at most `bound` for the sessions' threads to have done it.
void release_for_exit(std::chrono::milliseconds bound);
// Whether release_for_exit (or close_every_session) has run: work that
// would open a call, retry one or reconnect gives up quietly instead.
bool exiting();

// Then, while anything is owed: what every session of the process still
// owes its peers, summed. Waits at most `bound` for the sessions' threads
// to answer; one that does not counts as owing (SendBacklog::unanswered),
// with the progress it last made.
SendBacklog every_session_backlog(std::chrono::milliseconds bound);

// Last, close_every_session lets go of every session of the process, those
// still connecting too. Each stream still open is stopped, so that the
// peer hears every call end (what it still has to send is not reset), and each
// session is closed (CLOSE capsule, then the connection).
// Returns once every connection is closed, or when `bound` has passed.
void close_every_session(std::chrono::milliseconds bound);

}  // namespace ze::quic
