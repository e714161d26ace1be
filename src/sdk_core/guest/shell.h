// Interactive shells inside a machine, and its console.
//
// A session opens in three steps and falls back to nothing: the platform's
// plan ("vm.shell", retried as every unary call), a direct connection to
// the machine's agent, and the agent's "shell" stream carrying the plan the
// platform returned. The stream stays open as the session: terminal output
// and events come from the agent, input (lane 0) and control messages
// (lane 1) go to it. The console is session 0, carried as a byte session.
//
// Thread contract: entry points from any thread; they start their work on
// the runtime and report through the completion. The session's getters
// lock only to copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rpc_types/session/shell.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/ze_error.h"
#include "sdk_core/guest/byte_stream.h"
#include "sdk_core/shared_stream.h"
#include "support/uuid.h"

namespace ze::core::guest {

namespace shell_error {
struct Open {
  SdkError error;
};
struct Transport {
  rpc_transport::StreamError error;
};
struct ControlEncode {
  std::string detail;
};
struct Server {
  rpc::error::Error error;
};
struct UnexpectedResponse {
  rpc::session::shell::OpenSuccess reply;
};
struct Closed {};
}  // namespace shell_error

// What can go wrong with a shell, each with its own text.
using ShellError = std::variant<shell_error::Open, shell_error::Transport, shell_error::ControlEncode,
                                shell_error::Server, shell_error::UnexpectedResponse, shell_error::Closed>;

// "failed to open shell RPC", ..., "unexpected shell open response: Listed { sessions: [] }".
std::string shell_error_text(const ShellError& error);

struct ShellInvocation {
  std::vector<std::string> argv;
  bool default_command = false;  // the caller named no command
};
ShellInvocation default_shell_invocation();
// The caller's error: the fold of the SDK error an error wraps; Internal
// with the text for a control encode failure or a wrong reply; Conflict
// "the shell session is closed" for a session that has ended.
ZeError ze_error_from_shell(const ShellError& error);

template <class T>
using ShellResult = Result<T, ShellError>;

// What a session is opened with.
struct ShellOpenRequest {
  std::optional<std::uint16_t> cols;  // 80 when absent
  std::optional<std::uint16_t> rows;  // 24 when absent
  std::optional<std::string> term;
  rpc::Mode mode;
  std::vector<std::pair<std::string, std::string>> env;  // any order; sent sorted by name
};

// The plan asked of the platform: the terminal's size defaulted, the
// environment sorted bytewise by name.
rpc::session::shell::Request shell_plan(const uuid::Uuid& vm_id, ShellOpenRequest request);

// `command` empty: the default interactive shell, flagged as the default.
rpc::mode::Create shell_create_mode(std::vector<std::string> command);

class ShellSession;

// Opens (Create) or attaches to (Attach) a session.
void open_shell(const ClientHandle& client, uuid::Uuid vm_id, ShellOpenRequest request,
                Completion<ShellResult<std::shared_ptr<ShellSession>>> done);
// The machine's sessions, running or exited but not reaped, in the
// agent's order.
void list_shells(const ClientHandle& client, uuid::Uuid vm_id,
                 Completion<ShellResult<std::vector<rpc::SessionInfo>>> done);
// The console (session 0, 80x24) as a byte session. A reply other than
// Attached is an internal error.
void open_console(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::shared_ptr<ByteSession>> done);

std::uint32_t shell_session_id(const ShellSession& session);
// The latest exit code the agent reported, if any.
std::optional<std::int32_t> shell_exit_code(const ShellSession& session);
// The terminal output, each chunk as it arrived; ends with the session.
// Nothing once taken. Dropped while the session lives, it is read and
// discarded, so that the session's events still reach its exit code.
std::unique_ptr<StreamSource<Bytes>> shell_take_output(const std::shared_ptr<ShellSession>& session);

// One frame of input, after the writes that came first. Closed, taking
// nothing, once the session has ended (which ends its input) or its input
// can no longer reach the machine (given up, no longer read there, its
// session closed). Given up while it waits (behind an earlier write, or for
// room), it sends nothing, and the session, once gone, gives its input up
// instead of ending it cleanly; so does a resize given up for room.
void shell_write(const std::shared_ptr<ShellSession>& session, Bytes data,
                 Completion<ShellResult<std::monostate>> done);
void shell_resize(const std::shared_ptr<ShellSession>& session, std::uint16_t cols, std::uint16_t rows,
                  Completion<ShellResult<std::monostate>> done);
// Asks the agent to end the session, once every frame that a write
// accepted is on its way ahead of the request. A session that has ended
// already counts as closed. Given up while it waits, for those frames or
// for room for the request, the close gives the session's input up: its
// stream is reset at once. A close that succeeded is final: the session,
// dropped later, still sends that input and the request.
void shell_close(const std::shared_ptr<ShellSession>& session, Completion<ShellResult<std::monostate>> done);

// The process's exit, at its start (before any call that owes nothing is
// let go): every session whose close has succeeded counts as dropped from
// now on, though its object lives. Its input ends behind the Close, its
// output never taken is read and discarded, and its far side's end is
// owed, as for a session dropped. A close that succeeds later counts so
// from its success. A session never closed is left as it is.
void drop_closed_shells_for_exit();

}  // namespace ze::core::guest
