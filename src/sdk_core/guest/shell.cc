#include "sdk_core/guest/shell.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "codec/debug_text.h"
#include "rpc_transport/streaming/byte_lane.h"
#include "rpc_transport/streaming/ingress_abandon.h"
#include "rpc_types/catalogue.h"
#include "runtime/async_mutex.h"
#include "runtime/executor.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "sdk_core/client/direct_connect.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"
#include "support/weak_registry.h"
#include "tracing/tracing.h"

namespace ze::core::guest {

namespace asio = boost::asio;
namespace cat = rpc::catalogue;
using rpc_transport::streaming::InputHold;
using rpc_transport::streaming::LaneItem;

namespace {

constexpr const char* kOpenTarget = "ze_sdk_core::shell::open";
constexpr std::uint16_t kDefaultCols = 80;
constexpr std::uint16_t kDefaultRows = 24;
constexpr std::uint32_t kConsoleSession = 0;

using ShellEnds = CallEnds<cat::Shell>;

// What the session, its output and its event task share: the exit code,
// whether the call has ended, and the session's two lanes towards the
// machine.
struct SessionLife {
  std::mutex mutex;
  std::optional<std::int32_t> exit_code;
  std::atomic<bool> ended{false};

  // A copy of one lane's sender for one send; empty once the input ended.
  runtime::Sender<LaneItem> lane(runtime::Sender<LaneItem> SessionLife::*which) {
    std::lock_guard lock(lanes_mutex);
    return this->*which;
  }
  // The end of the input: the lanes go (a send under way keeps its copy
  // until it is done), and the call's writer ends the stream after what
  // they hold.
  void end_input() {
    runtime::Sender<LaneItem> input_gone;
    runtime::Sender<LaneItem> control_gone;
    std::lock_guard lock(lanes_mutex);
    input_gone.swap(input);
    control_gone.swap(control);
  }

  std::mutex lanes_mutex;
  runtime::Sender<LaneItem> input;    // under lanes_mutex
  runtime::Sender<LaneItem> control;  // under lanes_mutex
};

}  // namespace

class ShellSession {
 public:
  // Gone after one of its writes was given up for want of room, the
  // session gives its input up: what is queued may never get through, and
  // its stream would otherwise stay until the connection goes. Otherwise,
  // and always once its close has succeeded, the input ends cleanly after
  // what was written: that close told its caller the input and the Close
  // request would go out.
  ~ShellSession() {
    if (abandon) {
      if (input_given_up.load(std::memory_order_acquire) && !closed.load(std::memory_order_acquire)) {
        abandon->abandon();
      } else {
        abandon->end_accepted();
      }
    }
    // The lanes go with the session: the end of its input (after the
    // abandon, so that a given-up input never ends as if complete).
    if (life) life->end_input();
  }

  // At the process's exit a session whose close succeeded counts as gone,
  // though its object lives on: its input ends behind the Close, its
  // output, never taken, is released (the call reads and discards what
  // comes), and a taken one dropped learns that the object is gone. The
  // call then hears the far side out as it would for a dropped session.
  // Its exit code stays readable. Called once the close has succeeded.
  void drop_for_exit() {
    if (abandon) abandon->end_accepted();
    if (life) life->end_input();
    std::optional<rpc_transport::streaming::ByteSource> released;
    runtime::OneshotSender<bool> gone;
    std::lock_guard lock(output_mutex);
    released.swap(output);
    object_gone.reset();
    gone = std::move(alive);
  }

  std::uint32_t id = 0;
  std::shared_ptr<SessionLife> life;
  runtime::AsyncMutex write_mutex;  // one write at a time; the close waits for it
  std::shared_ptr<rpc_transport::streaming::IngressAbandon> abandon;  // the call's; may be null
  std::atomic<bool> input_given_up{false};
  std::atomic<bool> closed{false};  // its close succeeded: the Close request is queued
  std::mutex output_mutex;
  // Dropped with the session, or at the exit under output_mutex: its
  // output, once dropped, learns it.
  runtime::OneshotSender<bool> alive;
  std::optional<rpc_transport::streaming::ByteSource> output;  // until taken
  std::optional<runtime::OneshotReceiver<bool>> object_gone;   // taken with the output
};

namespace {

// The sessions whose close succeeded, for the exit to count as gone.
support::WeakRegistry<ShellSession>& closed_sessions() {
  static auto* r = new support::WeakRegistry<ShellSession>;  // never destroyed: sessions may outlive statics
  return *r;
}

tracing::Span shell_span(const char* name, const char* target, const uuid::Uuid& vm_id) {
  tracing::Span span(name, target, tracing::Level::info, {"vm_id"});
  span.record("vm_id", vm_id.hyphenated());
  return span;
}

// The events of a running session: the latest Exit is its exit code. Runs
// as long as the call: the end of the events is the end of the session.
// Nothing more can come then, nor go: the input ends (its end owed to the
// machine like any input), so that the call's stream and its direct
// session go though the session's object lives on.
asio::awaitable<void> shell_event_task(runtime::Receiver<rpc::session::shell::ServerEvent> events,
                                       std::shared_ptr<SessionLife> life,
                                       std::shared_ptr<rpc_transport::streaming::IngressAbandon> abandon) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) break;
    if (const auto* exit = std::get_if<rpc::session::shell::Exit>(&*event)) {
      std::lock_guard lock(life->mutex);
      life->exit_code = exit->code;
    } else {
      tracing::event(tracing::Level::debug, kOpenTarget, "shell session detached", {});
    }
  }
  life->ended = true;
  if (abandon) abandon->end_accepted();
  life->end_input();
}

struct OpenedCall {
  rpc::session::shell::OpenSuccess reply;
  ShellEnds ends;
};

// The plan, the direct connection and the agent's stream with the plan the
// platform returned; the reply read. A caller that has given up by the time
// the connection is made opens no stream on the agent; one that gives up
// while the agent has not answered lets the stream go at once.
asio::awaitable<ShellResult<OpenedCall>> shell_open_call(ClientInner& inner, uuid::Uuid vm_id,
                                                        const rpc::session::shell::Request& plan,
                                                        CancelWatch& cancel) {
  rpc::ops::vm::shell::Request asked{plan};
  auto planned = co_await call_unary<cat::VmShell>(inner, std::move(asked), runtime_sleep, &cancel);
  if (!planned) co_return fail(ShellError(shell_error::Open{std::move(planned).error()}));
  auto direct = co_await prepare(inner, vm_id, rpc::connect_audience::Shell{}, &cancel);
  if (!direct) co_return fail(ShellError(shell_error::Open{direct_connect_error_to_sdk(std::move(direct).error())}));
  if (cancel.cancelled()) co_return fail(ShellError(shell_error::Open{CancelWatch::abandoned()}));
  ShellEnds ends = call<cat::Shell>(direct->transport, planned->plan, &cancel);
  if (co_await runtime::first_ready(std::nullopt, cancel.receiver(), ends.reply) == 0) {
    co_return fail(ShellError(shell_error::Open{CancelWatch::abandoned()}));
  }
  auto reply = co_await await_reply(ends.reply);
  if (!reply) co_return fail(ShellError(shell_error::Transport{std::move(reply).error()}));
  if (!*reply) co_return fail(ShellError(shell_error::Server{std::move(reply->error())}));
  co_return OpenedCall{std::move(**reply), std::move(ends)};
}

SdkError shell_error_to_sdk(ShellError error) {
  return std::visit(
      [](auto&& e) -> SdkError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, shell_error::Open>) {
          return std::move(e.error);
        } else if constexpr (std::is_same_v<E, shell_error::Transport>) {
          return sdk_error_from_stream(std::move(e.error));
        } else if constexpr (std::is_same_v<E, shell_error::Server>) {
          return SdkError(sdk_error::Rpc{std::move(e.error)});
        } else {
          return sdk_internal_error(shell_error_text(ShellError(std::move(e))));
        }
      },
      std::move(error));
}

std::string debug_of(const rpc::session::shell::OpenSuccess& reply) {
  std::string out;
  codec::append_debug(out, reply);
  return out;
}

// The output as the caller reads it. Dropped while the session's object
// lives, it goes on reading, and discards what it reads: the call carries
// the session's events on (a later Exit still reaches exit_code()) until
// the session ends or the object goes. Only then does the call see its
// output gone: it discards what follows and, once the input is delivered,
// reads on until the far side ends its stream or the read-on's bound has
// passed.
class ShellOutputSource final : public StreamSource<Bytes> {
 public:
  ShellOutputSource(rpc_transport::streaming::ByteSource output, runtime::OneshotReceiver<bool> object_gone,
                    std::shared_ptr<SessionLife> life)
      : shared_(std::make_shared<Shared>(std::move(output), std::move(object_gone), std::move(life))) {
    auto [gone_tx, gone_rx] = runtime::make_oneshot<bool>();
    gone_ = std::move(gone_tx);
    shared_->dropped = std::move(gone_rx);
  }

  // A read under way finds the source gone and turns to discarding; with
  // none, the discarding starts here.
  ~ShellOutputSource() override {
    bool start = false;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->source_gone = true;
      start = !shared_->reading;
    }
    if (start) asio::co_spawn(runtime::io_context(), discard(shared_), asio::detached);
  }

  void next(std::function<void(StreamStep<Bytes>)> done) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->reading = true;
    }
    asio::co_spawn(
        runtime::io_context(),
        [](std::shared_ptr<Shared> shared, std::function<void(StreamStep<Bytes>)> done) -> asio::awaitable<void> {
          // The source gone, nobody takes the chunk: the read turns to
          // discarding.
          const std::size_t first = co_await runtime::first_ready(std::nullopt, shared->output.chunks, shared->dropped);
          if (first == 0) {
            auto chunk = co_await shared->output.chunks.recv();
            if (!chunk) {
              // The caller that saw the end finds the session ended too.
              shared->life->ended = true;
              done(std::optional<Bytes>());
              co_return;
            }
            // May drop the source: its drop leaves the discarding to this
            // read, which still holds the output.
            done(std::optional<Bytes>(std::move(*chunk)));
          }
          {
            std::lock_guard lock(shared->mutex);
            shared->reading = false;
            if (!shared->source_gone) co_return;
          }
          co_await discard(shared);
        }(shared_, std::move(done)),
        asio::detached);
  }

 private:
  struct Shared {
    Shared(rpc_transport::streaming::ByteSource o, runtime::OneshotReceiver<bool> g, std::shared_ptr<SessionLife> l)
        : output(std::move(o)), object_gone(std::move(g)), life(std::move(l)) {}

    rpc_transport::streaming::ByteSource output;  // read by one task at a time
    runtime::OneshotReceiver<bool> object_gone;   // ready once the session's object is gone
    runtime::OneshotReceiver<bool> dropped;       // ready once the source is gone
    std::shared_ptr<SessionLife> life;
    std::mutex mutex;
    bool reading = false;      // a read holds the output
    bool source_gone = false;  // the source was dropped
  };

  // Reads and drops the output while the session's object lives; the return
  // lets the output go.
  static asio::awaitable<void> discard(std::shared_ptr<Shared> shared) {
    for (;;) {
      const std::size_t first =
          co_await runtime::first_ready(std::nullopt, shared->output.chunks, shared->object_gone);
      if (first == 1) co_return;
      auto chunk = co_await shared->output.chunks.recv();
      if (!chunk) co_return;
    }
  }

  std::shared_ptr<Shared> shared_;
  runtime::OneshotSender<bool> gone_;  // dropped with the source
};

using LaneOf = runtime::Sender<LaneItem> SessionLife::*;

// Whether nothing more of the session's input can reach the machine, though
// the call may still run: the input given up (a close given up resets it),
// the machine no longer reading it (STOP_SENDING), or the session or
// connection closed. A write then takes nothing; the cause goes to a DEBUG
// event, since the caller sees only that the session is closed.
bool input_cut_off(const ShellSession& session) {
  if (!session.abandon) return false;
  std::optional<std::string> cause = session.abandon->lost_cause();
  if (!cause && session.abandon->abandoned()) cause = "the session's input was given up";
  if (!cause) return false;
  tracing::event(tracing::Level::debug, kOpenTarget, "shell input can no longer reach the machine",
                 {{"cause", std::move(*cause)}});
  return true;
}

// Queues one chunk on a lane of the session; Closed once the call ended or
// nothing more can reach the machine. A caller that gives up while the lane
// is full queues nothing, then or later: the abandoned outcome. (Arguments
// by reference: g++ 12 destroys a coroutine's by-value argument twice when
// it is a temporary of the awaiting expression.)
asio::awaitable<Result<ShellResult<std::monostate>, SdkError>> send_on(ShellSession& session, const LaneOf& which,
                                                                       rpc_transport::streaming::Chunk& chunk,
                                                                       CancelWatch& cancel) {
  using Out = ShellResult<std::monostate>;
  runtime::Sender<LaneItem> lane = session.life->lane(which);
  if (session.life->ended || !lane || input_cut_off(session)) co_return Out(fail(ShellError(shell_error::Closed{})));
  const std::size_t size = chunk.size();
  LaneItem item(std::move(chunk));
  // Counted before it is queued: once queued, it is on its way to the
  // stream, which an exit waits for.
  if (session.abandon) session.abandon->accepted(size);
  const runtime::SendUnless sent = co_await lane.send_unless(item, cancel.receiver());
  if (sent != runtime::SendUnless::sent && session.abandon) session.abandon->withdrawn(size);
  switch (sent) {
    case runtime::SendUnless::sent:
      co_return Out(std::monostate{});
    case runtime::SendUnless::closed:
      co_return Out(fail(ShellError(shell_error::Closed{})));
    case runtime::SendUnless::stopped:
      break;
  }
  co_return fail(CancelWatch::abandoned());
}

ShellResult<rpc_transport::streaming::Chunk> encode_control(const rpc::ShellControl& message) {
  codec::Buffer body;
  if (auto encoded = codec::encode_versioned(message, body); !encoded) {
    return fail(ShellError(shell_error::ControlEncode{encoded.error().to_string()}));
  }
  return rpc_transport::streaming::Chunk(body.begin(), body.end());
}

// Whether the close may go on: every write accepted so far is queued once
// the write lock is ours, and its frame goes to the stream ahead of the
// close request once the input lane has passed it on. A close that has to
// wait for that waits only while its caller does.
asio::awaitable<bool> close_may_go_on(ShellSession& session, CancelWatch& cancel) {
  auto guard = session.write_mutex.try_lock();
  if (!guard) guard = co_await session.write_mutex.lock_unless(cancel.receiver());
  if (!guard) co_return false;
  // Nothing to wait for when no more input can go: the close then finds
  // the session closed.
  const runtime::Sender<LaneItem> input = session.life->lane(&SessionLife::input);
  if (!input || input_cut_off(session)) co_return true;
  auto passed = input.passed_on_watch();
  if (passed.ready()) co_return true;
  const std::size_t first = co_await runtime::first_ready(std::nullopt, cancel.receiver(), passed);
  co_return first == 1;
}

// A resize given up while the control lane is full sends nothing. The
// close, run once per session, goes out once the writes before it have;
// given up while it waits, for them (a machine that takes no input) or for
// room on the control lane, it gives the session's input up instead: the
// stream is reset at once. A close that succeeded is final: the session,
// once gone, ends its input cleanly behind the Close request.
void send_control(const std::shared_ptr<ShellSession>& session, rpc::ShellControl message, bool closing,
                  Completion<ShellResult<std::monostate>> done) {
  // A resize or the Close is input the caller handed over: owed from the
  // call on.
  auto held = std::make_shared<InputHold>(session->abandon);
  spawn_call(std::move(done), [session, message, closing, held](CancelWatch& cancel)
                                  -> asio::awaitable<Result<ShellResult<std::monostate>, SdkError>> {
    auto chunk = encode_control(message);
    if (!chunk) co_return ShellResult<std::monostate>(fail(std::move(chunk).error()));
    if (closing) {
      const bool go_on = co_await close_may_go_on(*session, cancel);
      if (!go_on) {
        if (session->abandon) session->abandon->abandon();
        co_return fail(CancelWatch::abandoned());
      }
    }
    const LaneOf control = &SessionLife::control;
    auto sent = co_await send_on(*session, control, *chunk, cancel);
    if (!sent) {
      if (!closing) {
        session->input_given_up.store(true, std::memory_order_release);
      } else if (session->abandon) {
        session->abandon->abandon();
      }
      co_return sent;
    }
    if (!closing) co_return sent;
    if (!*sent && !std::holds_alternative<shell_error::Closed>(sent->error())) co_return sent;
    // Queued, or the session has ended already: closed either way. Once
    // the exit has begun, the session counts as gone from here on.
    session->closed.store(true, std::memory_order_release);
    if (!closed_sessions().add(session)) session->drop_for_exit();
    co_return ShellResult<std::monostate>(std::monostate{});
  });
}

}  // namespace

std::string shell_error_text(const ShellError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, shell_error::Open>) return "failed to open shell RPC";
        if constexpr (std::is_same_v<E, shell_error::Transport>) return "shell transport failed";
        if constexpr (std::is_same_v<E, shell_error::ControlEncode>) return "shell control encode failed";
        if constexpr (std::is_same_v<E, shell_error::Server>) return "shell server error";
        if constexpr (std::is_same_v<E, shell_error::UnexpectedResponse>) {
          return "unexpected shell open response: " + debug_of(e.reply);
        }
        if constexpr (std::is_same_v<E, shell_error::Closed>) return "shell session is closed";
      },
      error);
}

ZeError ze_error_from_shell(const ShellError& error) {
  return std::visit(
      [&](const auto& e) -> ZeError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, shell_error::Open>) {
          return ze_error_from_sdk(e.error);
        } else if constexpr (std::is_same_v<E, shell_error::Transport>) {
          return ze_error_from_sdk(sdk_error_from_stream(rpc_transport::clone_stream_error(e.error)));
        } else if constexpr (std::is_same_v<E, shell_error::Server>) {
          return ze_error_from_sdk(SdkError(sdk_error::Rpc{e.error}));
        } else if constexpr (std::is_same_v<E, shell_error::Closed>) {
          return ZeError{ZeErrorKind::conflict, "the shell session is closed"};
        } else {
          return ZeError{ZeErrorKind::internal, shell_error_text(error)};
        }
      },
      error);
}

rpc::session::shell::Request shell_plan(const uuid::Uuid& vm_id, ShellOpenRequest request) {
  rpc::session::shell::Request plan;
  plan.vm_id = vm_id.bytes();
  plan.cols = request.cols.value_or(kDefaultCols);
  plan.rows = request.rows.value_or(kDefaultRows);
  plan.term = std::move(request.term);
  plan.mode = std::move(request.mode);
  std::sort(request.env.begin(), request.env.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, value] : request.env) plan.env.push_back(rpc::EnvVar{std::move(name), std::move(value)});
  return plan;
}

rpc::mode::Create shell_create_mode(std::vector<std::string> command) {
  if (command.empty()) {
    ShellInvocation shell = default_shell_invocation();
    return rpc::mode::Create{std::move(shell.argv), true};
  }
  return rpc::mode::Create{std::move(command), false};
}

void open_shell(const ClientHandle& client, uuid::Uuid vm_id, ShellOpenRequest request,
                Completion<ShellResult<std::shared_ptr<ShellSession>>> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, request = std::move(request)](CancelWatch& cancel) mutable
                                  -> asio::awaitable<Result<ShellResult<std::shared_ptr<ShellSession>>, SdkError>> {
    using Out = ShellResult<std::shared_ptr<ShellSession>>;
    auto branch_span = shell_span("shell", kBranchTarget, vm_id);
    auto span = shell_span("shell_connect", kOpenTarget, vm_id);
    const auto plan = shell_plan(vm_id, std::move(request));
    auto opened = co_await shell_open_call(*client, vm_id, plan, cancel);
    if (!opened) co_return Out(fail(std::move(opened).error()));
    const auto* attached = std::get_if<rpc::session::shell::Attached>(&opened->reply);
    if (!attached) co_return Out(fail(ShellError(shell_error::UnexpectedResponse{std::move(opened->reply)})));
    auto session = std::make_shared<ShellSession>();
    session->id = attached->session;
    session->life = std::make_shared<SessionLife>();
    session->life->input = std::move(opened->ends.lanes[0]);
    session->life->control = std::move(opened->ends.lanes[1]);
    session->abandon = std::move(opened->ends.ingress_abandon);
    session->output.emplace(std::move(opened->ends.bytes));
    auto [alive, object_gone] = runtime::make_oneshot<bool>();
    session->alive = std::move(alive);
    session->object_gone.emplace(std::move(object_gone));
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, shell_event_task(std::move(opened->ends.items), session->life, session->abandon),
                   asio::detached);
    tracing::event(tracing::Level::debug, kOpenTarget, "shell via direct-connect", {{"vm_id", vm_id.hyphenated()}},
                   &span);
    co_return Out(std::move(session));
  });
}

void list_shells(const ClientHandle& client, uuid::Uuid vm_id,
                 Completion<ShellResult<std::vector<rpc::SessionInfo>>> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id](CancelWatch& cancel)
                                  -> asio::awaitable<Result<ShellResult<std::vector<rpc::SessionInfo>>, SdkError>> {
    using Out = ShellResult<std::vector<rpc::SessionInfo>>;
    auto branch_span = shell_span("shell_list", kBranchTarget, vm_id);
    auto span = shell_span("shell_list", kOpenTarget, vm_id);
    rpc::session::shell::Request plan;
    plan.vm_id = vm_id.bytes();
    plan.mode = rpc::mode::List{};
    auto opened = co_await shell_open_call(*client, vm_id, plan, cancel);
    if (!opened) co_return Out(fail(std::move(opened).error()));
    auto* listed = std::get_if<rpc::session::shell::Listed>(&opened->reply);
    if (!listed) co_return Out(fail(ShellError(shell_error::UnexpectedResponse{std::move(opened->reply)})));
    tracing::event(tracing::Level::debug, kOpenTarget, "shell list via direct-connect",
                   {{"vm_id", vm_id.hyphenated()}}, &span);
    co_return Out(std::move(listed->sessions));
  });
}

void open_console(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::shared_ptr<ByteSession>> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id](CancelWatch& cancel)
                                  -> asio::awaitable<Result<std::shared_ptr<ByteSession>, SdkError>> {
    tracing::Span span("stream", kOpenTarget, tracing::Level::info, {"activity", "vm_id"});
    span.record("activity", "Open console stream");
    span.record("vm_id", vm_id.hyphenated());
    ShellOpenRequest request;
    request.mode = rpc::mode::Attach{kConsoleSession};
    const auto plan = shell_plan(vm_id, std::move(request));
    auto opened = co_await shell_open_call(*client, vm_id, plan, cancel);
    if (!opened) co_return fail(shell_error_to_sdk(std::move(opened).error()));
    if (!std::holds_alternative<rpc::session::shell::Attached>(opened->reply)) {
      co_return fail(sdk_internal_error("unexpected console shell attach response: " + debug_of(opened->reply)));
    }
    auto executor = co_await asio::this_coro::executor;
    // The console takes no control messages; its events only need reading
    // for as long as the call lasts.
    opened->ends.lanes[1].reset();
    asio::co_spawn(executor, shell_event_task(std::move(opened->ends.items), std::make_shared<SessionLife>(), nullptr),
                   asio::detached);
    rpc_transport::ByteLane lane =
        rpc_transport::spawn_byte_lanes(executor, std::move(opened->ends.lanes[0]), std::move(opened->ends.bytes),
                                        std::move(opened->ends.ingress_abandon));
    tracing::event(tracing::Level::debug, kOpenTarget, "console facade via direct-connect shell",
                   {{"vm_id", vm_id.hyphenated()}}, &span);
    co_return new_byte_session(std::move(lane));
  });
}

std::uint32_t shell_session_id(const ShellSession& session) { return session.id; }

std::optional<std::int32_t> shell_exit_code(const ShellSession& session) {
  std::lock_guard lock(session.life->mutex);
  return session.life->exit_code;
}

std::unique_ptr<StreamSource<Bytes>> shell_take_output(const std::shared_ptr<ShellSession>& session) {
  std::optional<rpc_transport::streaming::ByteSource> output;
  std::optional<runtime::OneshotReceiver<bool>> object_gone;
  {
    std::lock_guard lock(session->output_mutex);
    output.swap(session->output);
    object_gone.swap(session->object_gone);
  }
  if (!output || !object_gone) return nullptr;
  return std::make_unique<ShellOutputSource>(std::move(*output), std::move(*object_gone), session->life);
}

void shell_write(const std::shared_ptr<ShellSession>& session, Bytes data,
                 Completion<ShellResult<std::monostate>> done) {
  // Owed from the call on, before the input lane takes it.
  auto held = std::make_shared<InputHold>(session->abandon, data.size());
  spawn_call(std::move(done), [session, data = std::move(data), held](CancelWatch& cancel) mutable
                                  -> asio::awaitable<Result<ShellResult<std::monostate>, SdkError>> {
    // Given up behind an earlier write, or while the input lane is full:
    // nothing is queued.
    auto guard = co_await session->write_mutex.lock_unless(cancel.receiver());
    if (!guard) {
      session->input_given_up.store(true, std::memory_order_release);
      co_return fail(CancelWatch::abandoned());
    }
    const LaneOf input = &SessionLife::input;
    auto sent = co_await send_on(*session, input, data, cancel);
    if (!sent) session->input_given_up.store(true, std::memory_order_release);
    co_return sent;
  });
}

void shell_resize(const std::shared_ptr<ShellSession>& session, std::uint16_t cols, std::uint16_t rows,
                  Completion<ShellResult<std::monostate>> done) {
  send_control(session, rpc::ShellControl(rpc::shell_control::Resize{cols, rows}), false, std::move(done));
}

void shell_close(const std::shared_ptr<ShellSession>& session, Completion<ShellResult<std::monostate>> done) {
  send_control(session, rpc::ShellControl(rpc::shell_control::Close{}), true, std::move(done));
}

void drop_closed_shells_for_exit() {
  for (const auto& session : closed_sessions().close()) session->drop_for_exit();
}

ShellInvocation default_shell_invocation() { return ShellInvocation{rpc::default_shell_command(), true}; }

}  // namespace ze::core::guest
