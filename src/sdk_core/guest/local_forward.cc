#include "sdk_core/guest/local_forward.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "rpc_transport/streaming/byte_lane.h"
#include "runtime/executor.h"
#include "runtime/join_handle.h"
#include "runtime/oneshot.h"
#include "sdk_core/exit_cancels.h"
#include "sdk_core/guest/dial.h"
#include "sdk_core/spawn_call.h"
#include "tracing/tracing.h"

namespace ze::core::guest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr const char* kLocalForwardTarget = "ze_sdk_core::local_forward";
constexpr std::size_t kCopyBuffer = 8192;
constexpr int kBacklog = 128;
// After a failed accept: a lasting failure (no descriptors left) must not
// spin a runtime thread.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr const char* kGuestBound = "port-forward guest-bound";
constexpr const char* kClientBound = "port-forward client-bound";

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What gives a tunnel's dial up: the forward's close (or drop) fires it
// before it aborts the tunnel's task. The abort ends that task alone; the
// calls of its dial run on tasks of their own, and only a cancel gives them
// up as it gives up a caller's: one still waiting for a stream is never
// sent, one sent is let go at once. Made on the runtime, with its tunnel.
class TunnelStop {
 public:
  TunnelStop() : watch_(request_) {}
  TunnelStop(const TunnelStop&) = delete;
  TunnelStop& operator=(const TunnelStop&) = delete;

  // What the dial watches; it lives as long as the tunnel.
  CancelWatch& watch() { return watch_; }
  // From any thread; a second fire does nothing.
  void fire() { request_.cancel(); }

 private:
  CallCancel request_;
  CancelWatch watch_;
};

// One accepted connection, its task's alone: the socket and the lanes go
// when the task ends. The forward's loop keeps only the stop.
struct Tunnel {
  explicit Tunnel(tcp::socket s) : stop(std::make_shared<TunnelStop>()), socket(std::move(s)) {}

  // A direction failed. Only the first failure is kept: it breaks the whole
  // connection, so the other direction fails after it, as its effect.
  void failed(const char* direction, std::string why) {
    if (!failure) failure = SdkError(sdk_error::ExecOutputIo{direction, std::move(why)});
  }

  // The process's exit: the local connection is read no more, and the
  // lane's input is neither ended nor broken, so the lane owes what it
  // accepted until that is acknowledged. The local connection stays as it
  // is until the process ends; its close then resets it, unless the
  // machine's end was passed on (see `linger_until_the_end`). On the
  // socket's executor, as the copies.
  void stop_reading_for_exit() {
    exiting = true;
    // A read under way ends now (as an end, which the copy does not pass
    // on); what the local client sends from here on is not taken.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_receive, ignored);
  }

  const std::shared_ptr<TunnelStop> stop;  // shared with the forward's loop
  bool exiting = false;  // on the socket's executor
  bool end_passed_on = false;  // the machine's end reached the local client
  tcp::socket socket;
  std::shared_ptr<rpc_transport::ByteLaneReader> reader;  // once dialled
  std::shared_ptr<rpc_transport::ByteLaneWriter> writer;
  std::optional<SdkError> failure;
};

// Closes the local socket with a reset, never a clean end: the data in
// either direction may be incomplete.
void reset_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// Closes the local socket cleanly: nothing went either way, so nothing is
// broken.
void close_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// From the dial on, the socket's option is the record of how its reply
// went: a close resets the local connection until the machine's end is
// passed on, the process's end included (whose close would otherwise send
// an end behind whatever was queued, and a cut reply would read as whole).
// `pass_the_end_on` clears it just before the end. The socket's destructor
// clears it too before it closes, so a tunnel that ends without the end
// passed on resets the socket itself (`run_tunnel`).
void linger_until_the_end(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
}

// The machine's end, passed on: a close from here on ends the local
// connection cleanly, behind what is still queued for it.
void pass_the_end_on(Tunnel& tunnel) {
  boost::system::error_code ignored;
  tunnel.socket.set_option(asio::socket_base::linger(false, 0), ignored);
  tunnel.socket.shutdown(tcp::socket::shutdown_send, ignored);
  tunnel.end_passed_on = true;
}

void abort_tunnel(Tunnel& tunnel) {
  reset_socket(tunnel.socket);
  if (tunnel.reader) tunnel.reader->abort();
  if (tunnel.writer) tunnel.writer->abort();
}

// A tunnel that is aborted (the forward closed) unwinds from whatever it
// waited on; what it holds is then broken, never ended as if complete.
class AbortUnlessFinished {
 public:
  explicit AbortUnlessFinished(Tunnel& tunnel) : tunnel_(tunnel) {}
  ~AbortUnlessFinished() {
    if (!finished_) abort_tunnel(tunnel_);
  }
  AbortUnlessFinished(const AbortUnlessFinished&) = delete;
  AbortUnlessFinished& operator=(const AbortUnlessFinished&) = delete;
  void finished() { finished_ = true; }

 private:
  Tunnel& tunnel_;
  bool finished_ = false;
};

// Once the process's exit began, the lane's input stays as it is, neither
// ended nor broken, however the machine's side goes: the lane owes what it
// took until that is acknowledged. Held until the tunnel's task is aborted
// (its forward closed), which breaks the tunnel, or the process ends. A
// stopped runtime keeps the task's frame, so nothing here runs then: the
// process's end closes the socket, which resets the local connection by the
// option set at the dial, unless the machine's end was passed on before.
asio::awaitable<void> hold_for_exit(const std::shared_ptr<Tunnel>& tunnel) {
  AbortUnlessFinished abort_at_the_end(*tunnel);
  asio::steady_timer never(tunnel->socket.get_executor(), asio::steady_timer::time_point::max());
  co_await never.async_wait(kNoThrow);
}

// Local client to machine. Its end is passed on as the end of the lane's
// data; a local read error breaks the lane instead, and a write the lane
// cannot take breaks the local connection and the lane's reader. Once the
// process's exit began it reads nothing more and passes nothing on: what
// it read after that was never taken.
asio::awaitable<void> copy_guest_bound(const std::shared_ptr<Tunnel>& tunnel) {
  std::array<std::uint8_t, kCopyBuffer> buffer{};
  for (;;) {
    if (tunnel->exiting) {
      co_await hold_for_exit(tunnel);
      co_return;
    }
    auto [ec, n] = co_await tunnel->socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (tunnel->exiting) continue;  // what that read took is not passed on
    if (ec == asio::error::eof) {
      tunnel->writer->shutdown();
      co_return;
    }
    if (ec) {
      tunnel->failed(kGuestBound, ec.message());
      tunnel->writer->abort();
      co_return;
    }
    auto written = co_await tunnel->writer->write(std::span(buffer.data(), n));
    if (!written) {
      // What the lane took before the loss went nowhere: the whole
      // connection is broken, never ended as if complete, however the
      // machine's side ends.
      tunnel->failed(kGuestBound, written.error().message);
      abort_tunnel(*tunnel);
      co_return;
    }
  }
}

// Machine to local client. Its end half-closes the local socket, and only
// from then on does a close end the connection cleanly; a broken lane resets
// it.
asio::awaitable<void> copy_client_bound(const std::shared_ptr<Tunnel>& tunnel) {
  std::array<std::uint8_t, kCopyBuffer> buffer{};
  for (;;) {
    auto read = co_await tunnel->reader->read_some(buffer);
    if (!read) {
      tunnel->failed(kClientBound, read.error().message);
      reset_socket(tunnel->socket);
      co_return;
    }
    if (*read == 0) {
      pass_the_end_on(*tunnel);
      co_return;
    }
    auto [ec, n] = co_await asio::async_write(tunnel->socket, asio::buffer(buffer.data(), *read), kNoThrow);
    if (ec) {
      tunnel->failed(kClientBound, ec.message());
      tunnel->reader->abort();
      co_return;
    }
  }
}

std::string peer_text(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  std::ostringstream out;
  out << peer;
  return out.str();
}

asio::awaitable<void> run_tunnel(std::shared_ptr<Tunnel> tunnel, ClientHandle client, uuid::Uuid vm_id,
                                 std::uint16_t remote_port) {
  using namespace asio::experimental::awaitable_operators;
  AbortUnlessFinished abort_on_unwind(*tunnel);
  const std::string peer = peer_text(tunnel->socket);
  auto lane = co_await port_forward_connect(*client, vm_id, remote_port, &tunnel->stop->watch());
  // Given up by the forward's close: the tunnel is aborted, as one the
  // close finds running is, and its local connection reset.
  if (!lane && tunnel->stop->watch().cancelled()) co_return;
  if (!lane) {
    tunnel->failure = std::move(lane).error();
    close_socket(tunnel->socket);
  } else {
    tunnel->reader = std::make_shared<rpc_transport::ByteLaneReader>(std::move(lane->reader));
    tunnel->writer = std::make_shared<rpc_transport::ByteLaneWriter>(std::move(lane->writer));
    linger_until_the_end(tunnel->socket);
    // Both run to their own end: one that ends cleanly (a half-close)
    // leaves the other running.
    co_await (copy_guest_bound(tunnel) && copy_client_bound(tunnel));
    // Ended without the machine's end passed on (a copy failed on the local
    // socket, which it left open): the local connection is reset here, not
    // by the socket's destructor, which would end it cleanly. One a copy
    // reset already stays as it is.
    if (!tunnel->end_passed_on) reset_socket(tunnel->socket);
  }
  abort_on_unwind.finished();
  if (tunnel->failure) {
    tracing::event(tracing::Level::debug, kLocalForwardTarget, "local port-forward connection ended",
                   {{"peer", peer}, {"error", tunnel->failure->to_string()}});
  }
}

// A tunnel under way, as its forward's loop holds it: what stops its dial,
// its task, and the tunnel itself for the process's exit.
struct RunningTunnel {
  std::shared_ptr<TunnelStop> stop;
  runtime::JoinHandle<void> task;
  std::weak_ptr<Tunnel> tunnel;
};

// The listener and its loop, shared by the forward and the loop's task.
struct ForwardLoop {
  ForwardLoop(uuid::Uuid vm, std::uint16_t remote, std::uint16_t local, Strand s)
      : vm_id(vm), remote_port(remote), local_port(local), strand(std::move(s)), acceptor(strand), pause(strand) {}

  const uuid::Uuid vm_id;
  const std::uint16_t remote_port;
  std::uint16_t local_port;
  Strand strand;
  tcp::acceptor acceptor;    // on the strand
  asio::steady_timer pause;  // on the strand
  bool stopping = false;     // on the strand
  bool exiting = false;      // on the strand: the process's exit began
  std::vector<RunningTunnel> tunnels;  // on the strand
  // What the process's exit fires; held for as long as the loop lives.
  std::shared_ptr<CallCancel> exit;
};

void stop_loop(const std::shared_ptr<ForwardLoop>& loop);

}  // namespace

class LocalForward {
 public:
  explicit LocalForward(std::shared_ptr<ForwardLoop> l) : loop(std::move(l)) {}
  // A forward dropped without a close stops listening all the same.
  ~LocalForward() { stop_loop(loop); }

  std::shared_ptr<ForwardLoop> loop;
  std::mutex mutex;
  std::optional<runtime::OneshotReceiver<bool>> finished;  // taken by the first close
};

namespace {

void stop_loop(const std::shared_ptr<ForwardLoop>& loop) {
  asio::post(loop->strand, [loop] {
    loop->stopping = true;
    boost::system::error_code ignored;
    loop->acceptor.cancel(ignored);
    loop->pause.cancel();
  });
}

// The process's exit: the forward accepts no connection and reads none of
// its local connections any more. Its tunnels' lanes are not ended (their
// local clients did not end them) nor broken: each owes what it took until
// that is acknowledged, and goes with its session. Their local connections
// are left as they are; the process's end resets each one whose machine's
// end was not passed on, as its socket's option says, so a reply the exit
// cut never reads as whole. A close still ends them.
void stop_for_exit(const std::shared_ptr<ForwardLoop>& loop) {
  asio::post(loop->strand, [loop] {
    if (loop->stopping || loop->exiting) return;
    loop->exiting = true;
    // Closed, the listener refuses what comes; the accept under way ends.
    boost::system::error_code ignored;
    loop->acceptor.close(ignored);
    loop->pause.cancel();
    for (auto& running : loop->tunnels) {
      if (auto tunnel = running.tunnel.lock()) {
        asio::post(tunnel->socket.get_executor(), [tunnel] { tunnel->stop_reading_for_exit(); });
      }
    }
  });
}

// Registers `loop` with the process's exit, which stops it as above.
void stop_at_exit(const std::shared_ptr<ForwardLoop>& loop) {
  loop->exit = std::make_shared<CallCancel>();
  loop->exit->on_cancel([weak = std::weak_ptr<ForwardLoop>(loop)] {
    if (auto held = weak.lock()) stop_for_exit(held);
  });
  give_up_at_exit(loop->exit);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ForwardLoop> loop, ClientHandle client,
                                  runtime::OneshotSender<bool> finished) {
  while (!loop->stopping) {
    std::erase_if(loop->tunnels, [](const RunningTunnel& t) { return t.task.ready(); });
    if (loop->exiting) {
      // Nothing is accepted once the exit began; the tunnels run on until
      // the forward closes or the process ends.
      loop->pause.expires_at(asio::steady_timer::time_point::max());
      co_await loop->pause.async_wait(kNoThrow);
      continue;
    }
    // The tunnel's task runs where the client's connections live.
    tcp::socket socket(client->home());
    auto [ec] = co_await loop->acceptor.async_accept(socket, kNoThrow);
    if (loop->stopping) break;
    if (loop->exiting) continue;  // a connection accepted just now goes unread
    if (ec) {
      // Dropped unreported: an accept error never ends the forward.
      loop->pause.expires_after(kAcceptPause);
      co_await loop->pause.async_wait(kNoThrow);
      continue;
    }
    auto tunnel = std::make_shared<Tunnel>(std::move(socket));
    std::shared_ptr<TunnelStop> stop = tunnel->stop;
    std::weak_ptr<Tunnel> held = tunnel;
    auto task = run_tunnel(std::move(tunnel), client, loop->vm_id, loop->remote_port);
    loop->tunnels.push_back(
        {std::move(stop), runtime::spawn(client->home().get_executor(), std::move(task)), std::move(held)});
  }
  boost::system::error_code ignored;
  loop->acceptor.close(ignored);
  // Every tunnel ends before the close returns, a dial still under way
  // included: nothing of theirs is sent once the forward is closed. The
  // stops go first, so that a dial woken by either finds itself given up
  // and lets its calls go before it unwinds.
  for (auto& running : loop->tunnels) running.stop->fire();
  for (auto& running : loop->tunnels) running.task.abort();
  for (auto& running : loop->tunnels) (void)co_await running.task.join();
  loop->tunnels.clear();
  finished.send(true);
}

}  // namespace

void forward_port(const ClientHandle& client, uuid::Uuid vm_id, std::uint16_t remote_port, std::uint16_t local_port,
                  Completion<std::shared_ptr<LocalForward>> done) {
  // A client that cannot build its transport fails before the forward's
  // span and its bind, not on every connection it would accept; a caller
  // that gave up meanwhile gets no port bound.
  spawn_transport_call(client, std::move(done), [client, vm_id, remote_port, local_port](CancelWatch&)
                                  -> asio::awaitable<Result<std::shared_ptr<LocalForward>, SdkError>> {
    tracing::Span span("forward_local_port", kLocalForwardTarget, tracing::Level::info,
                       {"vm_id", "remote_port", "local_port"});
    span.record("vm_id", vm_id.hyphenated());
    span.record("remote_port", std::to_string(remote_port));
    span.record("local_port", std::to_string(local_port));
    auto loop = std::make_shared<ForwardLoop>(vm_id, remote_port, local_port, asio::make_strand(runtime::io_context()));
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), local_port);
    loop->acceptor.open(endpoint.protocol(), ec);
    if (!ec) loop->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) loop->acceptor.bind(endpoint, ec);
    if (!ec) loop->acceptor.listen(kBacklog, ec);
    if (ec) {
      co_return fail(SdkError(sdk_error::Rpc{rpc::error::InvalidRequest{
          "cannot bind local port " + std::to_string(local_port) + " for a forward to " + vm_id.hyphenated() + ":" +
          std::to_string(remote_port) + ": " + ec.message()}}));
    }
    boost::system::error_code unread;
    const auto bound = loop->acceptor.local_endpoint(unread);
    if (!unread) loop->local_port = bound.port();
    auto [finished_tx, finished_rx] = runtime::make_oneshot<bool>();
    auto forward = std::make_shared<LocalForward>(loop);
    forward->finished.emplace(std::move(finished_rx));
    stop_at_exit(loop);
    asio::co_spawn(loop->strand, accept_loop(loop, client, std::move(finished_tx)), asio::detached);
    tracing::event(tracing::Level::debug, kLocalForwardTarget, "local port-forward listening",
                   {{"vm_id", vm_id.hyphenated()},
                    {"remote_port", std::to_string(remote_port)},
                    {"local_port", std::to_string(loop->local_port)}},
                   &span);
    co_return forward;
  });
}

std::uint16_t local_forward_local_port(const LocalForward& forward) { return forward.loop->local_port; }
std::uint16_t local_forward_remote_port(const LocalForward& forward) { return forward.loop->remote_port; }
const uuid::Uuid& local_forward_machine(const LocalForward& forward) { return forward.loop->vm_id; }

void local_forward_close(const std::shared_ptr<LocalForward>& forward, Completion<std::monostate> done) {
  std::optional<runtime::OneshotReceiver<bool>> finished;
  {
    std::lock_guard lock(forward->mutex);
    finished.swap(forward->finished);
  }
  if (!finished) {
    done(std::monostate{});
    return;
  }
  stop_loop(forward->loop);
  spawn_call(std::move(done), [finished = std::make_shared<runtime::OneshotReceiver<bool>>(std::move(*finished))](
                                  CancelWatch&) -> asio::awaitable<Result<std::monostate, SdkError>> {
    co_await finished->recv();
    co_return std::monostate{};
  });
}

}  // namespace ze::core::guest
