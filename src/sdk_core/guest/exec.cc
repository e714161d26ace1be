/*
 * Runs commands inside a machine in three shapes: collected to the end, streamed chunk by chunk,
 * or started for just a pid. The first two go through open_run, whose ExecEnds carry output parts
 * on items and the exit code on reply, which is read once items has ended. The public functions
 * keep their arguments and the client handle in a closure given to spawn_transport_call, so the
 * inner coroutines can take the client by reference. A collected run watches its cancel at both of
 * those waits, while a stream's steps take none.
 */
#include "sdk_core/guest/exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/direct_connect.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/core_stream_steps.h"
#include "runtime/select.h"
#include "sdk_core/unary_op.h"
#include "sdk_core/spawn_call.h"
#include "support/utf8.h"

namespace ze::core::guest {
namespace cat = rpc::catalogue;
namespace asio = boost::asio;

namespace {

constexpr const char* kExecTarget = "ze_sdk_core::client::exec";

using ExecEnds = CallEnds<cat::Exec>;

tracing::Span vm_span(const char* name, const char* target, tracing::Level level, uuid::Uuid id) {
  tracing::Span span(name, target, level, {"vm_id"});
  span.record("vm_id", id.hyphenated());
  return span;
}

// A template because the streamed and the spawned request are different types with the same three
// fields. Without a working_dir the request's field keeps its default.
template <class R>
void fill_exec_fields(R& request, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir) {
  request.vm_id = vm_id.bytes();
  request.command = std::move(command);
  if (working_dir) request.working_dir = codec::PathBytes{std::move(*working_dir)};
}

// Prepares the agent's direct transport and opens "exec" on it; the run's
// failures after the open arrive through its ends. A caller that has given
// up by then opens nothing on the agent.
asio::awaitable<Result<ExecEnds, SdkError>> open_run(ClientInner& inner, uuid::Uuid vm_id, Command command,
                                                    std::optional<std::string> working_dir, CancelWatch& cancel) {
  auto span = vm_span("vm_exec_stream", kExecTarget, tracing::Level::debug, vm_id);
  auto direct = co_await prepare(inner, vm_id, rpc::ConnectAudience{rpc::connect_audience::Exec{}}, &cancel);
  if (!direct) co_return fail(direct_connect_error_to_sdk(std::move(direct).error()));
  // Catches a cancel that fired although prepare still succeeded; past this point the call would
  // be opened on the agent.
  if (cancel.cancelled()) co_return fail(CancelWatch::abandoned());
  cat::Exec::Request request;
  fill_exec_fields(request, vm_id, std::move(command), std::move(working_dir));
  // Nothing is awaited here: the ends come back at once, before the command has produced anything.
  co_return open_streaming_call<cat::Exec>(direct->transport, request, {}, &span, &cancel);
}

// The run's exit code once its yields have ended, or its failure. The wait
// ends where it is when the run's owner drops it (a stream's drop).
asio::awaitable<Result<std::int32_t, SdkError>> run_exit_code(ExecEnds& ends) {
  // The answer has two layers of failure. The outer one means the stream broke before a reply
  // came; the inner one is an error the far side replied with. Past both, the exit code is a plain
  // result, non-zero included.
  auto reply = co_await await_reply<rpc::session::exec::Success>(ends.reply);
  if (!reply) co_return fail(sdk_error_from_stream(std::move(reply).error()));
  if (!*reply) co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
  co_return (*reply)->exit_code;
}

// The same for a caller who may give up first: `cancel` firing drops the
// wait.
asio::awaitable<Result<std::int32_t, SdkError>> run_exit_code(ExecEnds& ends, CancelWatch& cancel) {
  // Index 0 is the cancel and index 1 the reply, following the argument order. The wait takes
  // nothing from the reply, so the overload above can still read it.
  const std::size_t first = co_await runtime::first_ready(std::nullopt, cancel.receiver(), ends.reply);
  if (first == 0) co_return fail(CancelWatch::abandoned());
  co_return co_await run_exit_code(ends);
}

// Mirroring of one collected run: on until a write fails.
class Mirror {
 public:
  explicit Mirror(uuid::Uuid vm_id) : vm_id_(vm_id) {}

  // One switch covers both streams: if a write to stdout fails, later stderr parts are not
  // mirrored either, and the warning is logged once for the run.
  void write(int fd, const char* label, std::span<const std::uint8_t> part) {
    if (!on_) return;
    auto written = mirror_write(fd, part);
    if (written) return;
    on_ = false;
    tracing::event(tracing::Level::warn, kExecTarget, "exec output mirroring failed; output is still collected",
                   {{"vm_id", vm_id_.hyphenated()}, {"stream", label}, {"error", written.error()}});
  }

 private:
  uuid::Uuid vm_id_;
  bool on_ = true;
};

// A caller that gives up drops the run, which ends the call.
asio::awaitable<Result<ExecOutput, SdkError>> collect(ExecEnds ends, uuid::Uuid vm_id, CancelWatch& cancel) {
  tracing::Span span("collect_exec_stream", kExecTarget, tracing::Level::debug, {});
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> err;
  Mirror mirror(vm_id);
  for (;;) {
    // Here the items come first, so 1 means the cancel, the reverse of run_exit_code. Returning
    // destroys `ends`, which this coroutine owns by value.
    if (co_await runtime::first_ready(std::nullopt, ends.items, cancel.receiver()) == 1) {
      co_return fail(CancelWatch::abandoned());
    }
    auto y = co_await ends.items.recv();
    // An empty receive means the yields have ended, not that the run succeeded; the reply below
    // decides that.
    if (!y) break;
    // One yield may carry both streams. Its stdout part is then mirrored before its stderr part,
    // and the two are collected in separate buffers, so their relative order is not kept in the
    // result.
    if (!y->stdout_.empty()) {
      mirror.write(STDOUT_FILENO, "stdout", y->stdout_);
      out.insert(out.end(), y->stdout_.begin(), y->stdout_.end());
    }
    if (!y->stderr_.empty()) {
      mirror.write(STDERR_FILENO, "stderr", y->stderr_);
      err.insert(err.end(), y->stderr_.begin(), y->stderr_.end());
    }
  }
  // If the run ends in a failure, the error is returned alone and the output collected so far is
  // discarded.
  auto code = co_await run_exit_code(ends, cancel);
  if (!code) co_return fail(std::move(code).error());
  // Decoded once, so a character split across yields comes out whole.
  co_return ExecOutput{ExitCode{*code}, lossy_utf8(out), lossy_utf8(err)};
}

// A collected run: open, then collect. A non-zero exit is a result.
asio::awaitable<Result<ExecOutput, SdkError>> exec_to_stdio(ClientInner& inner, uuid::Uuid vm_id, Command command,
                                                           std::optional<std::string> working_dir,
                                                           CancelWatch& cancel) {
  auto span = vm_span("vm_exec_to_stdio", kExecTarget, tracing::Level::debug, vm_id);
  auto ends = co_await open_run(inner, vm_id, std::move(command), std::move(working_dir), cancel);
  if (!ends) co_return fail(std::move(ends).error());
  co_return co_await collect(std::move(*ends), vm_id, cancel);
}

// A collected run whose non-zero exit is ExecFailed.
asio::awaitable<Result<ExecOutput, SdkError>> exec_to_stdio_checked(ClientInner& inner, uuid::Uuid vm_id,
                                                                   Command command,
                                                                   std::optional<std::string> working_dir,
                                                                   CancelWatch& cancel) {
  auto span = vm_span("vm_exec_to_stdio_checked", kExecTarget, tracing::Level::debug, vm_id);
  // Kept for the failure text: the request takes the originals.
  Command named = command;
  std::optional<std::string> dir = working_dir;
  auto output = co_await exec_to_stdio(inner, vm_id, std::move(command), std::move(working_dir), cancel);
  // The error test comes first because there is no exit code to read without an output. Exit code
  // 0 passes through unchanged; exit code 2, say, goes on to become ExecFailed with the whole
  // output inside.
  if (!output || output->exit_code.value == 0) co_return output;
  const ExitCode code = output->exit_code;
  co_return fail(SdkError(sdk_error::ExecFailed{std::move(named), std::move(dir), code, std::move(*output)}));
}

// The machine-handle forms, each in its span.
asio::awaitable<Result<ExecOutput, SdkError>> branch_exec(ClientInner& inner, uuid::Uuid vm_id, Command command,
                                                         std::optional<std::string> working_dir, bool checked,
                                                         CancelWatch& cancel) {
  // The span name is the one difference at this level; the checked form reaches the same
  // exec_to_stdio one step further down, so both open and collect alike.
  auto span = vm_span(checked ? "exec_checked" : "exec", kBranchTarget, tracing::Level::info, vm_id);
  if (checked) co_return co_await exec_to_stdio_checked(inner, vm_id, std::move(command), std::move(working_dir), cancel);
  co_return co_await exec_to_stdio(inner, vm_id, std::move(command), std::move(working_dir), cancel);
}

}  // namespace

// The script stays a single argument, so bash does all the parsing: `ls | wc -l` becomes the three
// strings bash, -c and `ls | wc -l`.
Command bash_command(std::string script) { return Command{"bash", "-c", std::move(script)}; }

// Writes all of `bytes` or returns the system's error text; an empty span succeeds without a
// write. When it fails, an earlier part may already be out.
Result<void, std::string> mirror_write(int fd, std::span<const std::uint8_t> bytes) {
  static std::mutex out_lock;
  static std::mutex err_lock;
  // Held for the whole loop, so parts mirrored by concurrent runs do not mix within one stream.
  // Stdout and stderr have separate locks and do not wait for each other.
  std::lock_guard lock(fd == STDERR_FILENO ? err_lock : out_lock);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take less than it was offered: of 10 bytes it may accept 6, and the next round
    // offers the remaining 4 from offset 6.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      // Saved at once, because the calls that build the message may change errno.
      const int code = errno;
      return fail(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void exec(const ClientHandle& client, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir,
          bool checked, Completion<ExecOutput> done) {
  // The closure is mutable so that the command and directory can be moved out of it; it can
  // therefore be run just once.
  spawn_transport_call(client, std::move(done),
                       [client, vm_id, command = std::move(command), working_dir = std::move(working_dir),
                        checked](CancelWatch& cancel) mutable -> asio::awaitable<Result<ExecOutput, SdkError>> {
                         co_return co_await branch_exec(*client, vm_id, std::move(command), std::move(working_dir),
                                                        checked, cancel);
                       });
}

void bash_checked(const ClientHandle& client, uuid::Uuid vm_id, std::string script,
                  std::optional<std::string> working_dir, Completion<ExecOutput> done) {
  spawn_transport_call(client, std::move(done),
                       [client, vm_id, script = std::move(script), working_dir = std::move(working_dir)](
                           CancelWatch& cancel) mutable -> asio::awaitable<Result<ExecOutput, SdkError>> {
                         auto span = vm_span("bash_checked", kBranchTarget, tracing::Level::info, vm_id);
                         // Runs as a checked exec, so a non-zero exit of the script arrives as
                         // ExecFailed, with the full bash command in it.
                         Command command = bash_command(std::move(script));
                         co_return co_await branch_exec(*client, vm_id, std::move(command), std::move(working_dir),
                                                        true, cancel);
                       });
}

// The state behind an ExecStream. Successive steps give the output chunks, then one chunk with
// empty output and the exit code, then an empty optional from there on.
struct ExecRun {
  ClientHandle client;  // reads run where its connections live
  std::optional<ExecEnds> ends;  // none once the run is used up

  asio::awaitable<Result<std::optional<ExecChunk>, SdkError>> step() {
    using T = std::optional<ExecChunk>;
    // Also the answer after a failed end: the error is reported by one step, and later steps see a
    // finished stream.
    if (!ends) co_return T{};
    if (auto y = co_await ends->items.recv()) {
      // No exit code in a chunk tells the reader that the run has not ended yet.
      co_return T(ExecChunk{std::move(y->stdout_), std::move(y->stderr_), std::nullopt});
    }
    // The stream owns the run: a read given up is kept for the next one,
    // and the stream's drop ends this wait where it is, the run's call with
    // it.
    auto code = co_await run_exit_code(*ends);
    ends.reset();  // the run is over either way
    if (!code) co_return fail(std::move(code).error());
    co_return T(ExecChunk{{}, {}, *code});
  }
};

void exec_stream(const ClientHandle& client, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir,
                 Completion<std::unique_ptr<ExecStream>> done) {
  using T = std::unique_ptr<ExecStream>;
  spawn_transport_call(client, std::move(done),
                       [client, vm_id, command = std::move(command),
                        working_dir = std::move(working_dir)](CancelWatch& cancel) mutable
                           -> asio::awaitable<Result<T, SdkError>> {
                         auto span = vm_span("exec_stream", kBranchTarget, tracing::Level::info, vm_id);
                         auto ends =
                             co_await open_run(*client, vm_id, std::move(command), std::move(working_dir), cancel);
                         if (!ends) co_return fail(std::move(ends).error());
                         // Filled in before the stream is built, so its first step already finds
                         // open ends; a failed open returns above without creating a stream.
                         auto state = std::make_shared<ExecRun>();
                         state->client = client;
                         state->ends.emplace(std::move(*ends));
                         co_return std::make_unique<ExecStream>(std::move(state));
                       });
}

void spawn(const ClientHandle& client, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir,
           Completion<std::uint32_t> done) {
  spawn_transport_call(client, std::move(done),
                       [client, vm_id, command = std::move(command), working_dir = std::move(working_dir)](
                           CancelWatch& cancel) mutable -> asio::awaitable<Result<std::uint32_t, SdkError>> {
                         auto span = vm_span("spawn", kBranchTarget, tracing::Level::info, vm_id);
                         auto inner_span = vm_span("vm_spawn", kExecTarget, tracing::Level::debug, vm_id);
                         cat::VmSpawn::Request request;
                         fill_exec_fields(request, vm_id, std::move(command), std::move(working_dir));
                         // A single request and reply: the caller gets the pid, and neither output
                         // nor exit code is collected here.
                         auto reply = co_await unary_op<cat::VmSpawn>(*client, request, &cancel);
                         if (!reply) co_return fail(std::move(reply).error());
                         co_return reply->pid;
                       });
}

}  // namespace ze::core::guest

// The streams of this file, instantiated once here.
template class ze::core::CoreStream<ze::core::guest::ExecChunk, ze::core::guest::ExecRun>;
