// Interactive shells: the session request (sent to the agent, and returned
// by the platform as the plan of "vm.shell"; that reply sits with the
// operation in `ops/vm.h`), the reply that opens or lists
// sessions, the events of a running session, and the argument vector of an
// interactive shell.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/env_var.h"

namespace ze::rpc {

namespace mode {
// Start a new session running `command`. `default_shell` says the caller
// named no command: the guest runs the user's login shell and `command`
// holds our default (`default_shell_command`).
struct Create {
  std::vector<std::string> command;
  bool default_shell = false;
  friend bool operator==(const Create&, const Create&) = default;
};
// Attach to a running session; refused while another client is attached.
struct Attach {
  std::uint32_t session = 0;
  friend bool operator==(const Attach&, const Attach&) = default;
};
// Addresses a session like Attach; nothing of ours asks for it.
struct Peek {
  std::uint32_t session = 0;
  friend bool operator==(const Peek&, const Peek&) = default;
};
// List the machine's sessions instead of opening one.
struct List {
  friend bool operator==(const List&, const List&) = default;
};
}  // namespace mode

// What a shell session request asks for.
struct Mode : std::variant<mode::Create, mode::Attach, mode::Peek, mode::List> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<Mode>) {
  return codec::enumeration<Mode>(
      "ze_rpc::Mode", codec::kStrict,
      codec::variant<0, mode::Create>("Create", codec::field<0>("command", &mode::Create::command),
                                      codec::defaulted<1>("default_shell", &mode::Create::default_shell, false)),
      codec::variant<1, mode::Attach>("Attach", codec::field<0>("session", &mode::Attach::session)),
      codec::variant<2, mode::Peek>("Peek", codec::field<0>("session", &mode::Peek::session)),
      codec::variant<3, mode::List>("List"));
}

// One shell session on a machine. An exited session stays listed until it
// is reaped, so its output can be read one last time.
struct SessionInfo {
  std::uint32_t id = 0;
  std::vector<std::string> command;
  bool attached = false;
  bool exited = false;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};
constexpr auto schema_of(codec::Tag<SessionInfo>) {
  return codec::message<SessionInfo>("ze_rpc::SessionInfo",
                                     codec::field<0>("id", &SessionInfo::id),
                                     codec::field<1>("command", &SessionInfo::command),
                                     codec::field<2>("attached", &SessionInfo::attached),
                                     codec::field<3>("exited", &SessionInfo::exited));
}

namespace session::shell {

// The shell session request (`ShellPlan`); errors report it as "Request".
struct Request {
  codec::Uuid vm_id{};
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> term;
  Mode mode;
  std::vector<EnvVar> env;  // for a new session only
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::session::shell::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("cols", &Request::cols),
                                 codec::field<2>("rows", &Request::rows),
                                 codec::field<3>("term", &Request::term),
                                 codec::field<4>("mode", &Request::mode),
                                 codec::field<5>("env", &Request::env));
}

// Attached: the session is open and ours; `session` is the number Attach
// takes later. Listed: the answer to List.
struct Attached {
  std::uint32_t session = 0;
  friend bool operator==(const Attached&, const Attached&) = default;
};
struct Listed {
  std::vector<SessionInfo> sessions;
  friend bool operator==(const Listed&, const Listed&) = default;
};
struct OpenSuccess : std::variant<Attached, Listed> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<OpenSuccess>) {
  return codec::enumeration<OpenSuccess>(
      "ze_rpc::session::shell::OpenSuccess", codec::kStrict,
      codec::variant<0, Attached>("Attached", codec::field<0>("session", &Attached::session)),
      codec::variant<1, Listed>("Listed", codec::field<0>("sessions", &Listed::sessions)));
}

// Events on a running session's event lane: the process exited (the latest
// code is the session's exit code), or we were detached.
struct Exit {
  std::int32_t code = 0;
  friend bool operator==(const Exit&, const Exit&) = default;
};
struct Detached {
  friend bool operator==(const Detached&, const Detached&) = default;
};
struct ServerEvent : std::variant<Exit, Detached> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<ServerEvent>) {
  return codec::enumeration<ServerEvent>("ze_rpc::session::shell::ServerEvent", codec::kStrict,
                                         codec::variant<0, Exit>("Exit", codec::field<0>("code", &Exit::code)),
                                         codec::variant<1, Detached>("Detached"));
}

}  // namespace session::shell

using ShellPlan = session::shell::Request;

// The argument vector that makes a lone shell name interactive and loads the
// guest's shell configuration: "bash" becomes "bash", "--rcfile",
// "/etc/ze/bashrc", "-i"; "nushell" becomes "nu", "--config",
// "/etc/ze/nushell/config.nu", "-i". Anything else (more than one word, an
// unknown shell) comes back unchanged. Pure; never fails.
std::vector<std::string> resolve_shell_command(std::span<const std::string> argv);

// What a session opened without a command runs: the resolved "bash".
std::vector<std::string> default_shell_command();

}  // namespace ze::rpc
