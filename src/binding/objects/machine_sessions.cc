// Machine methods of shells and forwards: interactive shells, byte streams
// to a guest port or the console, and UDP and local port forwards.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/byte_stream.h"
#include "binding/objects/machine_methods.h"
#include "binding/objects/object.h"
#include "binding/objects/port_forward.h"
#include "binding/objects/shell_session.h"
#include "binding/objects/udp_forward.h"
#include "binding/records/record_types.h"
#include "sdk_core/guest/forward.h"
#include "sdk_core/guest/local_forward.h"
#include "sdk_core/guest/shell.h"

namespace ze::binding {
namespace machine_class::sessions {
namespace {

// ---- shells and forwards ----

using core::guest::ShellResult;
using core::guest::ShellSession;

// The common end of open_shell and attach_shell, which differ only in the request they fill in.
// The first function starts the core call and the second turns its outcome into the resource
// Python receives. The closure holds the shared state and not `self`, so the client and id stay
// alive for a call in flight even if the Machine object is gone by then.
Async<NewResource<ShellSession>> shell_call(const Self& self, core::guest::ShellOpenRequest request) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<ShellSession>>(
      [s, request = std::move(request)](auto done) mutable {
        // The request is moved out of the closure, hence `mutable`. This start can therefore run
        // only once: a second run would pass on a moved-from request.
        core::guest::open_shell(s->client, s->id, std::move(request), std::move(done));
      },
      [](ShellResult<std::shared_ptr<ShellSession>> opened) -> Result<NewResource<ShellSession>, core::ZeError> {
        // Shell calls report through their own ShellResult, failures included, so from_shell has
        // to turn that into a ZeError result before the session can be taken out. The check comes
        // first because there is no session to dereference on failure.
        auto session = from_shell(std::move(opened));
        if (!session) return fail(std::move(session).error());
        return shell_session_result(std::move(*session));
      });
}

// Terminal settings that were not given stay unset in the request and no default is filled in
// here: with cols=120 alone, the request carries 120 columns and no row count.
Async<NewResource<ShellSession>> open_shell(const Self& self, std::optional<std::vector<std::string>> command,
                                            std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows,
                                            std::optional<std::string> term, std::optional<StrMap> env) {
  core::guest::ShellOpenRequest request;
  request.cols = cols;
  request.rows = rows;
  request.term = std::move(term);
  // None and an empty list both become an empty vector here, so the two cannot be told apart later
  // and both ask for the login shell.
  request.mode = core::guest::shell_create_mode(command.value_or(std::vector<std::string>{}));
  // Without an `env` argument the request keeps its default; a given dict is copied in pair by
  // pair.
  if (env) request.env.assign(env->begin(), env->end());
  return shell_call(self, std::move(request));
}
constexpr auto kOpenShell = method<&open_shell>(
    kMachineClass, "open_shell",
    "Open an interactive shell and return the live session.\n\n"
    "As a `ShellSession`. With no command (or an empty one) the machine\n"
    "user's login shell runs; otherwise `command`\n"
    "exactly. The terminal is 80x24 unless `cols` and `rows` say otherwise;\n"
    "`env` is a dict of variables for the new session.",
    arg("command"), arg("cols"), arg("rows"), arg("term"), arg("env"));

// Takes no command, `term` or `env`: those belong to the making of a session, and this request
// leaves them at their defaults.
Async<NewResource<ShellSession>> attach_shell(const Self& self, std::uint32_t session_id,
                                              std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) {
  core::guest::ShellOpenRequest request;
  request.cols = cols;
  request.rows = rows;
  // The mode is what separates this from open_shell: it carries the session number, and shell_call
  // handles both kinds alike from there on.
  request.mode = rpc::mode::Attach{session_id};
  return shell_call(self, std::move(request));
}
constexpr auto kAttachShell = method<&attach_shell>(
    kMachineClass, "attach_shell",
    "Re-attach to a shell session that is already running.\n\n"
    "By its number (`ShellInfo.id`), as a `ShellSession`. An unknown number\n"
    "raises `NotFound`; a session another client holds raises `Conflict`.",
    arg("session_id"), arg("cols"), arg("rows"));

// The result is plain records and not a live session, so no NewResource is involved and the second
// function only converts the shell error.
Async<std::vector<rpc::SessionInfo>> list_shells(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  using Listed = ShellResult<std::vector<rpc::SessionInfo>>;
  return Async<std::vector<rpc::SessionInfo>>(
      [s](auto done) { core::guest::list_shells(s->client, s->id, std::move(done)); },
      [](Listed listed) -> Result<std::vector<rpc::SessionInfo>, core::ZeError> {
        return from_shell(std::move(listed));
      });
}
constexpr auto kListShells = method<&list_shells>(
    kMachineClass, "list_shells",
    "Every shell session on the machine, running or exited-but-unreaped.\n\n"
    "As `ShellInfo` records.");

// The second function takes a bare session and not a result as in shell_call, so it deals with a
// successful dial only and has no error to convert. The session is moved on into the new stream.
// `port` is limited to 0 to 65535 by its type, and 0 is not turned away here.
Async<NewResource<core::guest::ByteSession>> connect_port(const Self& self, std::uint16_t port) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::ByteSession>>(
      [s, port](auto done) { core::guest::connect_port(s->client, s->id, port, std::move(done)); },
      [](std::shared_ptr<core::guest::ByteSession> session) -> Result<NewResource<core::guest::ByteSession>, core::ZeError> {
        return byte_stream_result(std::move(session));
      });
}
constexpr auto kConnectPort = method<&connect_port>(
    kMachineClass, "connect_port",
    "Dial a TCP port inside the machine and return the raw stream.\n\n"
    "As a `ByteStream`; nothing is bound locally. Nothing listening on the\n"
    "port raises `Unavailable`; a machine that is gone raises `NotFound`.",
    arg("port"));

// Has the shape of connect_port, but success means less: it shows that the tunnel stands, not that
// something listens on the port. Code that needs to know must wait for a reply datagram.
Async<NewResource<core::guest::UdpForward>> connect_udp_port(const Self& self, std::uint16_t port) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::UdpForward>>(
      [s, port](auto done) { core::guest::connect_udp_port(s->client, s->id, port, std::move(done)); },
      [](std::shared_ptr<core::guest::UdpForward> forward) -> Result<NewResource<core::guest::UdpForward>, core::ZeError> {
        return udp_forward_result(std::move(forward));
      });
}
constexpr auto kConnectUdpPort = method<&connect_udp_port>(
    kMachineClass, "connect_udp_port",
    "Dial a UDP port inside the machine.\n\n"
    "As a `UdpForward`. No datagram is exchanged before it returns: a port\n"
    "where nothing listens still gives a forward, whose datagrams never\n"
    "come. A tunnel that cannot be established raises `Unavailable`; a\n"
    "machine that is gone raises `NotFound`.",
    arg("port"));

// Shares ByteSession and byte_stream_result with connect_port, so Python gets the same class from
// both and a change to that wrapper affects both. The machine's id is enough to find the console,
// so there is no port.
Async<NewResource<core::guest::ByteSession>> open_console(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::ByteSession>>(
      [s](auto done) { core::guest::open_console(s->client, s->id, std::move(done)); },
      [](std::shared_ptr<core::guest::ByteSession> session) -> Result<NewResource<core::guest::ByteSession>, core::ZeError> {
        return byte_stream_result(std::move(session));
      });
}
constexpr auto kOpenConsole = method<&open_console>(
    kMachineClass, "open_console",
    "Attach to the machine's bootstrap console.\n\n"
    "As a `ByteStream`: kernel messages included, and working before the\n"
    "guest's shell stack is up.");

// Both ports have the same type, so swapping them would still compile; the guest's port comes
// first here, in the core call and in the argument list. For example, forward_port(80, 8080)
// listens on local port 8080 and leads to port 80 in the guest, while forward_port(80) passes 0 as
// the local port.
Async<NewResource<core::guest::LocalForward>> forward_port(const Self& self, std::uint16_t remote_port,
                                                          std::uint16_t local_port) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::LocalForward>>(
      [s, remote_port, local_port](auto done) {
        core::guest::forward_port(s->client, s->id, remote_port, local_port, std::move(done));
      },
      [](std::shared_ptr<core::guest::LocalForward> forward) -> Result<NewResource<core::guest::LocalForward>, core::ZeError> {
        return port_forward_result(std::move(forward));
      });
}
constexpr auto kForwardPort = method<&forward_port>(
    kMachineClass, "forward_port",
    "Bind a local TCP port that forwards to `remote_port` in this machine.\n\n"
    "As a `PortForward`. It listens on 127.0.0.1 only; `local_port` 0 lets\n"
    "the system choose. The machine is first contacted when a connection\n"
    "arrives. A port that cannot be bound raises `InvalidArgument`.",
    arg("remote_port"), arg("local_port", 0));

}  // namespace

// A method is visible in Python only once its constant is listed here; defining the function and
// its constant is not enough.
std::span<const PyMethodDef> rows() {
  return method_rows<kOpenShell, kAttachShell, kListShells, kConnectPort, kConnectUdpPort, kOpenConsole,
                     kForwardPort>();
}

}  // namespace machine_class::sessions
}  // namespace ze::binding
