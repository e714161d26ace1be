/*
 * Forwards the stream and session handles' calls to a WebTransportSession, whose state belongs to
 * the one thread that runs its strand. Stream calls without a result go through on_strand, awaited
 * operations through on_session; both run directly when the caller is already on that thread. The
 * two halves of a stream share one StreamRef, which holds the SessionHandle, and dropping the last
 * reference to that handle asks the core to close once drained. connect enters its session in a
 * process-wide registry, through which the exit functions reach the live ones, each waiting at
 * most its bound on a Countdown.
 */
#include "rpc_transport/quic/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "rpc_transport/quic/webtransport_session.h"
#include "rpc_transport/quic/webtransport_wire.h"
#include "support/weak_registry.h"

namespace ze::quic {

namespace asio = boost::asio;

namespace detail {

// Lifetime notes: the session core lives while any handle or any pending
// I/O of its connection holds it. Handles reach it only by posting to its
// strand, and the last session handle (stream handles hold one too) closes
// the session, so a session nobody uses does not linger on the server.
struct SessionHandle {
  explicit SessionHandle(std::shared_ptr<WebTransportSession> c) : core(std::move(c)) {}
  ~SessionHandle() {
    // Copied out first: the order in which post's arguments are evaluated is unspecified, so
    // core->strand() written there could run after core was moved from. The handler then owns the
    // reference, and if it is the last one the core is let go on its own thread.
    const Strand strand = core->strand();
    asio::post(strand, [core = std::move(core)] { core->close_when_drained(); });
  }
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  std::shared_ptr<WebTransportSession> core;
};

// Shared by a stream's two halves and by handlers still queued for it. Holding the SessionHandle
// rather than the bare core is what keeps the session from closing under an open stream.
struct StreamRef {
  std::shared_ptr<SessionHandle> session;
  std::shared_ptr<WtStream> stream;

  WebTransportSession& core() const { return *session->core; }
};

}  // namespace detail

namespace {

Error empty_handle() { return make_error(ErrorCode::invalid_argument, "empty handle"); }

// Runs `op` on the session's thread: at once when the caller is there
// already (a call runs where its connection lives), else posted; the
// handle's own state is released there too, since only that thread may
// touch it.
template <class F>
void on_strand(const std::shared_ptr<detail::StreamRef>& ref, F op) {
  if (ref->core().strand().running_in_this_thread()) {
    op(ref->core(), *ref->stream);
    return;
  }
  // The captured ref keeps the stream and session alive until the handler runs, even if the handle
  // is gone by then. A strand runs one caller's posts in the order made, so finish() followed by
  // dropping the handle arrives as finish, then release_send.
  asio::post(ref->core().strand(), [ref, op = std::move(op)] { op(ref->core(), *ref->stream); });
}

// Awaits a coroutine of the session core on the session's thread: directly
// when the caller runs there, through a spawn (two hand-offs) otherwise.
template <class T>
Awaitable<T> on_session(const Strand& where, Awaitable<T> op) {
  // The op was created on the caller's thread, but an Asio coroutine's body begins only when
  // awaited, so none of it has run before this choice.
  if (where.running_in_this_thread()) {
    auto result = co_await std::move(op);
    co_return result;
  }
  auto spawned = asio::co_spawn(where, std::move(op), asio::use_awaitable);
  auto result = co_await std::move(spawned);
  co_return result;
}

// A frame read of a stream handle, its body handed over or lent.
template <class Body>
Awaitable<Result<Body, FrameShortfall>> read_frame_as(std::shared_ptr<detail::StreamRef> ref, std::uint32_t limit,
                                                      Deadline deadline) {
  // ref is a by-value parameter and so lives in the coroutine frame: the stream's state outlasts
  // the read even if the handle is dropped meanwhile.
  if (!ref) co_return fail(FrameShortfall{FrameShortfall::Kind::failed, empty_handle()});
  auto op = ref->core().read_frame<Body>(ref->stream, limit, deadline);
  auto pending = on_session(ref->core().strand(), std::move(op));
  auto result = co_await std::move(pending);
  co_return result;
}

template <class Body>
std::optional<Result<Body, FrameShortfall>> try_read_frame_as(const detail::StreamRef* ref, std::uint32_t limit) {
  // An empty handle gives an error rather than nothing, which would tell the caller to wait for a
  // frame.
  if (!ref) return fail(FrameShortfall{FrameShortfall::Kind::failed, empty_handle()});
  WebTransportSession& core = ref->core();
  if (!core.strand().running_in_this_thread()) return std::nullopt;
  return core.try_read_frame<Body>(*ref->stream, limit);
}

}  // namespace

// -- SendStream --

SendStream::SendStream() = default;
SendStream::SendStream(std::shared_ptr<detail::StreamRef> ref) : ref_(std::move(ref)) {}
SendStream::SendStream(SendStream&&) noexcept = default;

SendStream& SendStream::operator=(SendStream&& other) noexcept {
  if (this != &other) {
    // The old stream moves into a local whose destructor releases it at the end of this block, so
    // an unfinished one is reset as if dropped. A defaulted assignment would let the reference go
    // without release_send. The self check keeps `a = std::move(a)` from releasing a live stream.
    SendStream old(std::move(*this));
    ref_ = std::move(other.ref_);
  }
  return *this;
}

SendStream::~SendStream() {
  if (ref_) on_strand(ref_, [](WebTransportSession& core, WtStream& s) { core.release_send(s); });
}

Awaitable<Result<void, Error>> SendStream::write(std::vector<std::uint8_t> bytes, Deadline deadline,
                                                 std::function<void()> queued) {
  if (!ref_) co_return fail(empty_handle());
  // The local copy holds the stream for the whole write. ref_ itself is read only when the
  // awaitable first runs, so the SendStream must still exist at that point.
  const auto ref = ref_;
  auto op = ref->core().write(ref->stream, std::move(bytes), deadline, std::move(queued));
  auto pending = on_session(ref->core().strand(), std::move(op));
  auto result = co_await std::move(pending);
  co_return result;
}

void SendStream::finish(FinTiming timing) {
  if (ref_) on_strand(ref_, [timing](WebTransportSession& core, WtStream& s) { core.finish(s, timing); });
}

void SendStream::reset(std::uint32_t code) {
  if (ref_) {
    on_strand(ref_, [code](WebTransportSession& core, WtStream& s) { core.reset(s, code); });
  }
}

void SendStream::give_up(std::uint32_t code) {
  if (ref_) {
    on_strand(ref_, [code](WebTransportSession& core, WtStream& s) { core.give_up(s, code); });
  }
}

void SendStream::when_settled(std::function<void(std::optional<Error>)> done) const {
  if (!ref_) {
    done(empty_handle());
    return;
  }
  on_strand(ref_, [done = std::move(done)](WebTransportSession& core, WtStream& s) {
    core.when_send_settled(s, done);
  });
}

void SendStream::when_bytes_acked(std::function<void()> done) const {
  // Unlike when_settled, which reports an empty handle at once on the caller's thread, this drops
  // `done` unrun: an empty handle has no bytes to be acknowledged.
  if (!ref_) return;
  on_strand(ref_, [done = std::move(done)](WebTransportSession& core, WtStream& s) {
    core.when_bytes_acked(s, done);
  });
}

void SendStream::carry_input(InputHeldProbe held) const {
  if (ref_) {
    on_strand(ref_, [held = std::move(held)](WebTransportSession& core, WtStream& s) {
      core.carry_input(s, held);
    });
  }
}

std::int64_t SendStream::id() const { return ref_ ? ref_->stream->id : -1; }

// -- RecvStream --

RecvStream::RecvStream() = default;
RecvStream::RecvStream(std::shared_ptr<detail::StreamRef> ref) : ref_(std::move(ref)) {}
RecvStream::RecvStream(RecvStream&&) noexcept = default;

RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
  if (this != &other) {
    RecvStream old(std::move(*this));
    ref_ = std::move(other.ref_);
  }
  return *this;
}

RecvStream::~RecvStream() {
  if (ref_) on_strand(ref_, [](WebTransportSession& core, WtStream& s) { core.release_recv(s); });
}

Awaitable<Result<std::size_t, Error>> RecvStream::read_some(std::span<std::uint8_t> buffer) {
  if (!ref_) co_return fail(empty_handle());
  const auto ref = ref_;
  // The span is filled on the session's thread while this waits, so the caller's memory must stay
  // valid until the awaitable ends.
  auto op = ref->core().read_some(ref->stream, buffer);
  auto pending = on_session(ref->core().strand(), std::move(op));
  auto result = co_await std::move(pending);
  co_return result;
}

Awaitable<Result<std::vector<std::uint8_t>, FrameShortfall>> RecvStream::read_frame(std::uint32_t limit,
                                                                                    Deadline deadline) {
  return read_frame_as<FrameBytes>(ref_, limit, deadline);
}

std::optional<Result<std::vector<std::uint8_t>, FrameShortfall>> RecvStream::try_read_frame(std::uint32_t limit) {
  return try_read_frame_as<FrameBytes>(ref_.get(), limit);
}

Awaitable<Result<FrameView, FrameShortfall>> RecvStream::read_frame_view(std::uint32_t limit, Deadline deadline) {
  return read_frame_as<FrameView>(ref_, limit, deadline);
}

std::optional<Result<FrameView, FrameShortfall>> RecvStream::try_read_frame_view(std::uint32_t limit) {
  return try_read_frame_as<FrameView>(ref_.get(), limit);
}

void RecvStream::stop(std::uint32_t code) {
  if (ref_) {
    on_strand(ref_, [code](WebTransportSession& core, WtStream& s) { core.stop(s, code); });
  }
}

std::int64_t RecvStream::id() const { return ref_ ? ref_->stream->id : -1; }

// -- Session --

Session::Session() = default;
Session::Session(std::shared_ptr<detail::SessionHandle> handle) : handle_(std::move(handle)) {}

Awaitable<Result<Stream, Error>> Session::open_stream(Deadline deadline, OpenStop* stop) const {
  if (!handle_) co_return fail(empty_handle());
  const auto handle = handle_;
  WebTransportSession& core = *handle->core;
  auto op = core.open_stream(deadline, stop);
  auto pending = on_session(core.strand(), std::move(op));
  auto opened = co_await std::move(pending);
  if (!opened) co_return fail(std::move(opened.error()));
  // One ref for both halves: the SendStream's end releases the sending side, the RecvStream's the
  // receiving side, and the session handle is let go with whichever goes last.
  auto ref = std::make_shared<detail::StreamRef>(detail::StreamRef{handle, std::move(*opened)});
  co_return Stream{SendStream(ref), RecvStream(ref)};
}

std::optional<std::size_t> Session::max_datagram_payload() const {
  if (!handle_) return std::nullopt;
  return handle_->core->max_datagram_payload();
}

Result<void, Error> Session::send_datagram(std::span<const std::uint8_t> payload) const {
  if (!handle_) return fail(empty_handle());
  const auto& core = handle_->core;
  // Checked before the maximum: a closed session has none either, and would otherwise be reported
  // as a peer that takes no datagrams.
  if (auto reason = core->close_reason()) return fail(std::move(*reason));
  const auto max = core->max_datagram_payload();
  if (!max) return fail(make_error(ErrorCode::invalid_argument, "peer accepts no datagrams"));
  if (payload.size() > *max) {
    return fail(make_error(ErrorCode::invalid_argument,
                           "datagram too large: " + std::to_string(payload.size()) +
                               " bytes (max " + std::to_string(*max) + ")"));
  }
  // The datagram is encoded in the capture, on the caller's thread, so `payload` is read before
  // this returns. Success means only that it was handed over: the session can close before the
  // handler runs.
  asio::post(core->strand(), [core, framed = wt::encode_datagram(core->session_id(), payload)]() mutable {
    core->send_datagram(std::move(framed));
  });
  return {};
}

Awaitable<Result<std::vector<std::uint8_t>, Error>> Session::receive_datagram() const {
  if (!handle_) co_return fail(empty_handle());
  const auto handle = handle_;
  auto op = handle->core->receive_datagram();
  auto pending = on_session(handle->core->strand(), std::move(op));
  auto result = co_await std::move(pending);
  co_return result;
}

std::optional<Error> Session::close_reason() const {
  if (!handle_) return empty_handle();
  return handle_->core->close_reason();
}

ConnectionStats Session::stats() const {
  return handle_ ? handle_->core->stats() : ConnectionStats{};
}

// 0 is also a valid QUIC stream id, so it does not mark an empty handle; valid() does.
std::uint64_t Session::session_id() const { return handle_ ? handle_->core->session_id() : 0; }

void Session::close(std::uint32_t code, std::string reason) const {
  if (!handle_) return;
  asio::post(handle_->core->strand(), [core = handle_->core, code, reason = std::move(reason)]() mutable {
    core->close_when_drained(code, std::move(reason));
  });
}

namespace {

// Every session of the process, for the exit; closed once the exit has
// begun: no session connects any more.
support::WeakRegistry<WebTransportSession>& registry() {
  static auto* r = new support::WeakRegistry<WebTransportSession>;  // never destroyed: sessions may outlive statics
  return *r;
}

// Answers from the sessions' threads, counted down by a caller that waits
// for them within a bound.
class Countdown {
 public:
  // A count of 0 makes wait_for return at once, as when no session is live. Each counted party
  // calls done() exactly once: one call too many would wrap left_ past 0.
  explicit Countdown(std::size_t count) : left_(count) {}
  void done() {
    std::lock_guard lock(mu_);
    --left_;
    all_done_.notify_all();
  }
  void wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    all_done_.wait_for(lock, bound, [&] { return left_ == 0; });
  }
  std::mutex& mutex() { return mu_; }

 private:
  std::mutex mu_;
  std::condition_variable all_done_;
  std::size_t left_;
};

// Runs `op(session, countdown)` on every live session's thread and waits,
// at most `bound`, until each has counted itself done.
template <class Op>
void on_every_session(std::vector<std::shared_ptr<WebTransportSession>> live, std::chrono::milliseconds bound,
                      Op op) {
  // Shared, because a session slower than `bound` still calls done() after this function has
  // returned.
  auto countdown = std::make_shared<Countdown>(live.size());
  for (auto& core : live) {
    const Strand strand = core->strand();
    // The handler owns the session: it is let go on its own thread.
    asio::post(strand, [core = std::move(core), countdown, op]() mutable { op(*core, countdown); });
  }
  // Blocks the calling thread. On a session's own thread that session's handler could not run
  // meanwhile, and the whole bound would pass.
  countdown->wait_for(bound);
}

}  // namespace

bool exiting() { return registry().closed(); }

void release_for_exit(std::chrono::milliseconds bound) {
  on_every_session(registry().close(), bound,
                   [](WebTransportSession& core, const std::shared_ptr<Countdown>& countdown) {
                     core.release_for_exit();
                     countdown->done();
                   });
}

SendBacklog every_session_backlog(std::chrono::milliseconds bound) {
  auto live = registry().live();
  // Each session's answer, or nothing while it has not given one.
  auto answers = std::make_shared<std::vector<std::optional<SendBacklog>>>(live.size());
  auto countdown = std::make_shared<Countdown>(live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    const Strand strand = live[i]->strand();
    asio::post(strand, [core = live[i], i, answers, countdown] {
      const SendBacklog owed = core->backlog();
      {
        // Scoped so that the lock is released before done(), which locks the same mutex and would
        // deadlock. Storing first means that once the count is 0 every answer is in place.
        std::lock_guard lock(countdown->mutex());
        (*answers)[i] = owed;
      }
      countdown->done();
    });
  }
  countdown->wait_for(bound);
  SendBacklog sum;
  // Still needed after the wait: past the bound, a late session may be writing its answer. With
  // three sessions and one silent, the sum holds two answers, unanswered grows by 1, and the third
  // adds just its progress.
  std::lock_guard lock(countdown->mutex());
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (const auto& answer = (*answers)[i]) {
      sum += *answer;
    } else {
      // A busy session owes until it says otherwise; its progress still
      // counts, read without its thread.
      ++sum.unanswered;
      sum.progress += live[i]->progress();
    }
  }
  return sum;
}

void close_every_session(std::chrono::milliseconds bound) {
  on_every_session(registry().close_and_forget(), bound,
                   [](WebTransportSession& core, const std::shared_ptr<Countdown>& countdown) {
                     // Counted down from the callback, not when close_for_exit returns: the wait
                     // is for the end of the closing, which may come after the call.
                     core.close_for_exit([countdown] { countdown->done(); });
                   });
}

Awaitable<Result<Session, Error>> connect(asio::io_context& io, ClientConfig config,
                                          Target target) {
  auto core = std::make_shared<WebTransportSession>(io, config, std::move(target));
  // Registered before establish(), so that an exit also reaches sessions still connecting. Once
  // the exit has closed the registry, add refuses and the handshake is never begun.
  if (!registry().add(core)) co_return fail(exiting_error());
  auto op = core->establish();
  auto pending = on_session(core->strand(), std::move(op));
  auto established = co_await std::move(pending);
  if (!established) co_return fail(std::move(established.error()));
  co_return Session(std::make_shared<detail::SessionHandle>(std::move(core)));
}

}  // namespace ze::quic
