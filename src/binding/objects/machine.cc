// Machine: the handle of one machine. The behaviour lives in the core's
// machine operations; each method converts its arguments and starts the
// core entry point.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/machine_convert.h"
#include "binding/objects/byte_stream.h"
#include "binding/objects/machine_object.h"
#include "binding/objects/machine_secrets.h"
#include "binding/objects/object.h"
#include "binding/objects/port_forward.h"
#include "binding/objects/shell_session.h"
#include "binding/objects/udp_forward.h"
#include "binding/records/dir_entry.h"
#include "binding/records/exec.h"
#include "binding/records/shell_info.h"
#include "binding/streams/exec_stream.h"
#include "binding/streams/tail_logs_bytes_stream.h"
#include "binding/streams/tail_logs_stream.h"
#include "binding/streams/read_file_stream.h"
#include "binding/streams/machine_streams.h"
#include "config/env.h"
#include "support/saturating.h"
#include "sdk_core/branch.h"
#include "sdk_core/guest/exec.h"
#include "sdk_core/guest/files.h"
#include "sdk_core/guest/forward.h"
#include "sdk_core/guest/local_forward.h"
#include "sdk_core/guest/logs.h"
#include "sdk_core/guest/shell.h"
#include "sdk_core/machines/control.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/readiness.h"
#include "sdk_core/machines/telemetry.h"
#include "sdk_core/machines/flake_ref.h"
#include "sdk_core/source_tree.h"
#include "sdk_core/switch/switch_stream.h"
#include "support/debug_text.h"

extern char** environ;

namespace ze::binding {

namespace {
namespace machine_class {

using Self = MachineObject;

const std::shared_ptr<MachineState>& state_of(const Self& self) { return self.value.state(); }

Result<MachineInfo, core::ZeError> info_of(rpc::Vm vm) { return machine_info_from_core(std::move(vm)); }

// ---- synchronous: no network, the closed flag not looked at ----

std::string id(const Self& self) { return state_of(self)->id.hyphenated(); }
constexpr auto kId =
    method<&id>(kMachineClass, "id", "This machine's id.\n\nIts UUID, as 36 lower-case hyphenated characters.");

bool deduplicated(const Self& self) { return state_of(self)->deduplicated; }
constexpr auto kDeduplicated = method<&deduplicated>(
    kMachineClass, "deduplicated",
    "Whether the create that made this handle replayed an earlier create\n"
    "with the same idempotency key instead of booting a new machine.");

MachineReadiness readiness(const Self& self) { return state_of(self)->readiness; }
constexpr auto kReadiness = method<&readiness>(
    kMachineClass, "readiness",
    "How the create that made this handle ended its wait for the guest to\n"
    "boot, as a new `MachineReadiness`. `NOT_REQUESTED` for a handle that no\n"
    "create of its own made; it never changes over the handle's life.");

PyResult<PyObject*> secrets(const Self& self) {
  return new_machine_secrets(MachineScope{state_of(self)->client, state_of(self)->id});
}
constexpr auto kSecrets = method<&secrets>(
    kMachineClass, "secrets",
    "This machine's own secrets, as a `MachineSecrets`. A value set there\n"
    "touches this machine alone and is gone the next time the machine is\n"
    "rebuilt from its image.");

// ---- static: each call builds a client from the environment ----

// The environment is read now, on the caller's thread; the client's
// construction error is raised from the await.
Result<core::ClientHandle, core::ZeError> ambient_client() {
  const config::Environment env = config::Environment::capture();
  return core::new_client(env, std::nullopt, std::nullopt);
}

PyResult<PyObject*> create_owned(std::optional<std::string> template_ref, PyObject* options_arg, const char* misuse) {
  auto options = create_options_arg(options_arg, true);
  if (!options) return fail(std::move(options).error().named("options"));
  // The misuse is refused before any client exists.
  if (options->template_) {
    return refuse_async<std::monostate>(core::ZeError{core::ZeErrorKind::invalid_argument, misuse});
  }
  options->template_ = std::move(template_ref);
  const std::optional<std::string> ze_region = env_text("ZE_REGION");
  auto client = ambient_client();
  if (!client) return refuse_async<std::monostate>(std::move(client).error());
  return create_call(*client, *options, ze_region);
}

struct AnyOptions {
  PyObject* object = nullptr;  // borrowed for the call
};

}  // namespace machine_class
}  // namespace

template <>
struct Conv<machine_class::AnyOptions> : ConvBase<machine_class::AnyOptions> {
  static PyResult<machine_class::AnyOptions> from_py(PyObject* o) { return machine_class::AnyOptions{o}; }
};

namespace {
namespace machine_class {

PyResult<PyObject*> template_(std::string template_ref, std::optional<AnyOptions> options) {
  return create_owned(std::move(template_ref), options ? options->object : nullptr,
                      "pass the template to template(), not options.template");
}
constexpr auto kTemplate = static_method<&template_>(
    kMachineClass, "template",
    "Boot a machine from a template.\n\n"
    "`template` is a cached template name (\"ze/base:latest\") or a flake\n"
    "reference pinned to a commit; `options` may say everything else but\n"
    "the template. The client is built from the environment. Resolves to\n"
    "an owned `Machine`: closing it deletes the machine.",
    arg("template"), arg("options"));

PyResult<PyObject*> nixos(std::optional<AnyOptions> options) {
  return create_owned(std::nullopt, options ? options->object : nullptr,
                      "nixos() boots the base image; use template() for a named one");
}
constexpr auto kNixos = static_method<&nixos>(
    kMachineClass, "nixos",
    "Boot a machine on the NixOS base image.\n\n"
    "The client is built from the environment. Resolves to an owned\n"
    "`Machine`: closing it deletes the machine.",
    arg("options"));

PyResult<PyObject*> attach(std::string reference) {
  auto client = ambient_client();
  if (!client) return refuse_async<std::monostate>(std::move(client).error());
  core::ClientHandle c = *client;
  return machine_handle_call(c, false, [c, reference = std::move(reference)](auto done) mutable {
    core::machines::get_machine(c, std::move(reference), std::move(done));
  });
}
constexpr auto kAttach = static_method<&attach>(
    kMachineClass, "attach",
    "Adopt a machine that already exists, by name or id.\n\n"
    "`machine` is an id, a typed id (\"vm_\" and 26 characters) or a name;\n"
    "the client is built from the environment. The handle owns nothing:\n"
    "closing it leaves the machine running.",
    arg("machine"));

PyResult<PyObject*> list() {
  auto client = ambient_client();
  if (!client) return refuse_async<std::monostate>(std::move(client).error());
  core::ClientHandle c = *client;
  return start_async<std::vector<rpc::Vm>>(
      [](std::vector<rpc::Vm> vms) -> Result<std::vector<MachineInfo>, core::ZeError> {
        return machine_infos_from_core(std::move(vms));
      },
      [c](auto done) { core::machines::list_machines(c, std::move(done)); });
}
constexpr auto kList = static_method<&list>(
    kMachineClass, "list",
    "Every machine the caller owns, in any state.\n\n"
    "As `MachineInfo` records, with a client built from the environment.");

// ---- closing ----

// Exactly one close does the work; a close that could not start, or a
// delete that failed with anything but NotFound, opens the handle again,
// so a later close retries and a drop still warns.
PyResult<PyObject*> close_with(const Self& self, PyObject* done_value) {
  const auto& close = self.value.close_state();
  if (!close->claim()) return ready_future(done_value);
  std::shared_ptr<MachineState> state = state_of(self);
  if (!state->owned) {
    auto future = ready_future(done_value);
    if (future) {
      close->released();
    } else {
      close->reopen();
    }
    return future;
  }
  std::shared_ptr<CloseState> shared = close;
  const bool as_exit = done_value == Py_False;
  auto settle = [shared](Result<std::monostate, core::SdkError> outcome) {
    if (outcome) {
      shared->released();
    } else {
      shared->reopen();
    }
    return outcome;
  };
  PyResult<PyObject*> future = as_exit
      ? start_async<std::monostate>([](std::monostate) -> Result<bool, core::ZeError> { return false; },
                                    [&](auto done) {
                                      core::Completion<std::monostate> settled(
                                          [settle, done = std::move(done)](auto o) mutable { done(settle(std::move(o))); },
                                          done.cancel_ptr());
                                      delete_owned(state, std::move(settled));
                                    })
      : start_async<std::monostate>([](std::monostate) -> Result<std::monostate, core::ZeError> { return std::monostate{}; },
                                    [&](auto done) {
                                      core::Completion<std::monostate> settled(
                                          [settle, done = std::move(done)](auto o) mutable { done(settle(std::move(o))); },
                                          done.cancel_ptr());
                                      delete_owned(state, std::move(settled));
                                    });
  if (!future) close->reopen();  // no loop: nothing started
  return future;
}

PyResult<PyObject*> close(const Self& self) { return close_with(self, Py_None); }
constexpr auto kClose = method<&close>(
    kMachineClass, "close",
    "Release the handle, deleting the machine if this handle booted it.\n\n"
    "A machine already gone counts as deleted; a handle that owns nothing\n"
    "deletes nothing. Only the first release does anything.");

PyResult<PyObject*> aenter(const Self& self) {
  return ready_future(reinterpret_cast<PyObject*>(const_cast<Self*>(&self)));
}
constexpr auto kAenter = method<&aenter>(kMachineClass, "__aenter__", "Enter `async with`: resolves to the object itself.");

PyResult<PyObject*> aexit(const Self& self, Ignored, Ignored, Ignored) { return close_with(self, Py_False); }
constexpr auto kAexit = method<&aexit>(kMachineClass, "__aexit__",
                                       "Exit `async with`: closes the resource, never suppresses the exception.",
                                       arg("_exc_type"), arg("_exc"), arg("_tb"));

Async<std::monostate> delete_(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::delete_machine(s->client, s->id, std::move(done)); };
}
constexpr auto kDelete = method<&delete_>(
    kMachineClass, "delete",
    "Delete the machine and its disk. Not reversible.\n\n"
    "Whoever owns it; the handle's closed state is not touched. A machine\n"
    "already gone raises `NotFound`.");

// ---- lifecycle ----

template <void (*Entry)(const core::ClientHandle&, uuid::Uuid, core::Completion<rpc::Vm>)>
Async<MachineInfo> vm_call(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<MachineInfo>::converted<rpc::Vm>([s](auto done) { Entry(s->client, s->id, std::move(done)); },
                                                 info_of);
}

constexpr auto kStart = method<&vm_call<core::machines::start_machine>>(
    kMachineClass, "start", "Start a stopped machine, and wait for the platform to report it running.");
constexpr auto kStop =
    method<&vm_call<core::machines::stop_machine>>(kMachineClass, "stop", "Stop the machine, keeping its disk.");
constexpr auto kRestart =
    method<&vm_call<core::machines::restart_machine>>(kMachineClass, "restart", "Restart the machine.");

Async<MachineInfo> rename(const Self& self, std::string name) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<MachineInfo>::converted<rpc::Vm>(
      [s, name = std::move(name)](auto done) mutable {
        core::machines::rename_machine(s->client, s->id, std::move(name), std::move(done));
      },
      info_of);
}
constexpr auto kRename = method<&rename>(kMachineClass, "rename",
                                         "Rename the machine.\n\nA name the account already uses raises `Conflict`.",
                                         arg("name"));

Async<NewStream<MachineProgress>> start_streaming(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewStream<MachineProgress>>::converted<std::monostate>(
      [s](auto done) { core::machines::client_transport_ready(s->client, std::move(done)); },
      [s](std::monostate) -> Result<NewStream<MachineProgress>, core::ZeError> { return start_stream(s->client, s->id); });
}
constexpr auto kStartStreaming = method<&start_streaming>(
    kMachineClass, "start_streaming",
    "Start the machine, reporting each phase as it happens.\n\n"
    "Each phase is a `MachineProgress`; the last frame is the terminal one,\n"
    "with the machine or the error. The start goes on if the stream is\n"
    "dropped.");

// ---- status and readiness ----

constexpr auto kInfo = method<&vm_call<core::machines::machine_info>>(
    kMachineClass, "info", "The machine's current record.\n\nAs `MachineInfo`, asked of the platform anew.");

Async<bool> is_ready(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::machine_is_ready(s->client, s->id, std::move(done)); };
}
constexpr auto kIsReady = method<&is_ready>(
    kMachineClass, "is_ready", "Whether the guest has finished booting.\n\nAsked once, without waiting.");

Async<bool> wait_ready(const Self& self, std::int64_t timeout_ms) {
  std::shared_ptr<MachineState> s = state_of(self);
  const std::uint64_t ms = timeout_ms <= 0 ? 0 : static_cast<std::uint64_t>(timeout_ms);
  return [s, ms](auto done) { core::machines::machine_wait_ready(s->client, s->id, ms, std::move(done)); };
}
constexpr auto kWaitReady = method<&wait_ready>(
    kMachineClass, "wait_ready",
    "Wait until the guest finishes booting.\n\n"
    "True once it has; False when `timeout_ms` runs out first (0 or less\n"
    "asks once).",
    arg("timeout_ms", 300000));

Async<NewStream<MachineStatusEvent>> watch(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewStream<MachineStatusEvent>>::converted<std::monostate>(
      [s](auto done) { core::machines::client_transport_ready(s->client, std::move(done)); },
      [s](std::monostate) -> Result<NewStream<MachineStatusEvent>, core::ZeError> { return watch_stream(s->client, s->id); });
}
constexpr auto kWatch = method<&watch>(
    kMachineClass, "watch",
    "Follow the machine's status.\n\n"
    "Each change is a `MachineStatusEvent`. Broken subscriptions are\n"
    "renewed; the iteration ends quietly once the machine is gone.");

Async<std::optional<MachineMetrics>> metrics(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<std::optional<MachineMetrics>>::converted<std::optional<rpc::Metrics>>(
      [s](auto done) { core::machines::machine_metrics(s->client, s->id, std::move(done)); },
      [](std::optional<rpc::Metrics> m) -> Result<std::optional<MachineMetrics>, core::ZeError> {
        return machine_metrics_from_core(std::move(m));
      });
}
constexpr auto kMetrics =
    method<&metrics>(kMachineClass, "metrics",
                     "This machine's latest resource sample.\n\nAs `MachineMetrics`, or None when there is none.");

Async<RuntimeStatus> runtime_status(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<RuntimeStatus>::converted<core::machines::RuntimeStatusView>(
      [s](auto done) { core::machines::runtime_status(s->client, s->id, std::move(done)); },
      [](core::machines::RuntimeStatusView v) -> Result<RuntimeStatus, core::ZeError> {
        return runtime_status_from_core(std::move(v));
      });
}
constexpr auto kRuntimeStatus = method<&runtime_status>(
    kMachineClass, "runtime_status", "What the machine's host can see of its live runtime.\n\nAs `RuntimeStatus`.");

Async<std::optional<StartupInfo>> startup_info(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<std::optional<StartupInfo>>::converted<std::optional<rpc::StartupInfo>>(
      [s](auto done) { core::machines::startup_info(s->client, s->id, std::move(done)); },
      [](std::optional<rpc::StartupInfo> i) -> Result<std::optional<StartupInfo>, core::ZeError> {
        return startup_info_from_core(std::move(i));
      });
}
constexpr auto kStartupInfo = method<&startup_info>(
    kMachineClass, "startup_info",
    "How long this machine's last start took, stage by stage.\n\nAs `StartupInfo`, or None when there is none.");

// ---- snapshots ----

Async<SnapshotRef> snapshot(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<SnapshotRef>::converted<core::branch::SnapshotRef>(
      [s](auto done) { core::branch::commit(s->client, s->id, std::move(done)); },
      [](core::branch::SnapshotRef r) -> Result<SnapshotRef, core::ZeError> { return snapshot_ref_from_core(std::move(r)); });
}
constexpr auto kSnapshot = method<&snapshot>(
    kMachineClass, "snapshot",
    "Capture a snapshot of this machine.\n\n"
    "As `SnapshotRef`. It starts out capturing: wait with\n"
    "`wait_snapshot_ready` before restoring it.");

Async<SnapshotWait> wait_snapshot_ready(const Self& self, std::string snapshot_id, std::int64_t timeout_ms) {
  // The id is judged before the timeout, both before any call.
  auto id = parse_id_arg("snapshot id", snapshot_id);
  if (!id) return refuse(std::move(id).error());
  if (timeout_ms < 0) return refuse(core::ZeError{core::ZeErrorKind::invalid_argument, "timeout_ms must be zero or greater"});
  std::shared_ptr<MachineState> s = state_of(self);
  const auto ms = static_cast<std::uint64_t>(timeout_ms);
  const uuid::Uuid snap = *id;
  return Async<SnapshotWait>::converted<core::branch::SnapshotWait>(
      [s, snap, ms](auto done) { core::branch::wait_for_snapshot_ready(s->client, s->id, snap, ms, std::move(done)); },
      [](SnapshotWait w) -> Result<SnapshotWait, core::ZeError> { return w; });
}
constexpr auto kWaitSnapshotReady = method<&wait_snapshot_ready>(
    kMachineClass, "wait_snapshot_ready",
    "Wait until a captured snapshot is ready to restore.\n\n"
    "As `SnapshotWait`: READY, FAILED, GONE, or TIMED_OUT when\n"
    "`timeout_ms` runs out first.",
    arg("snapshot_id"), arg("timeout_ms", 300000));

// ---- repair and network ----

Async<ReloadedDaemons> reload(const Self& self, bool guest, bool console, bool agent) {
  std::shared_ptr<MachineState> s = state_of(self);
  const core::machines::ReloadFlags flags{guest, console, agent};
  return Async<ReloadedDaemons>::converted<rpc::ops::vm::reload::Success>(
      [s, flags](auto done) { core::machines::reload_machine(s->client, s->id, flags, std::move(done)); },
      [](rpc::ops::vm::reload::Success r) -> Result<ReloadedDaemons, core::ZeError> {
        return reloaded_daemons_from_core(r);
      });
}
constexpr auto kReload = method<&reload>(kMachineClass, "reload",
                                         "Restart this machine's in-guest platform daemons without rebooting it.\n\n"
                                         "Only the daemons asked for restart; their new PIDs come back as\n"
                                         "`ReloadedDaemons`. A machine that is not running raises `Unavailable`.",
                                         arg("guest", false), arg("console", false), arg("agent", false));

// The one code point of valid UTF-8 text, or nothing for any other length.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(text[0]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (n != text.size()) return std::nullopt;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

Async<std::monostate> sysrq(const Self& self, std::string letter) {
  auto code = single_code_point(letter);
  if (!code) {
    return refuse(core::ZeError{
        core::ZeErrorKind::invalid_argument,
        "a SysRq command is one letter, e.g. \"s\" to sync or \"b\" to reboot; got " + debug::quoted(letter)});
  }
  std::shared_ptr<MachineState> s = state_of(self);
  const char32_t c = *code;
  return [s, c](auto done) { core::machines::sysrq_machine(s->client, s->id, c, std::move(done)); };
}
constexpr auto kSysrq = method<&sysrq>(kMachineClass, "sysrq",
                                       "Send a Magic SysRq key to this machine's guest kernel.\n\n"
                                       "`letter` is one ASCII character. The keys that matter: `s` syncs\n"
                                       "disks, `b` reboots at once, `c` crashes into a dump, `w` dumps\n"
                                       "blocked tasks to the kernel log.",
                                       arg("letter"));

Async<MachineInfo> set_internet(const Self& self, std::optional<bool> ingress, std::optional<bool> egress) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<MachineInfo>::converted<rpc::Vm>(
      [s, ingress, egress](auto done) {
        core::machines::set_internet(s->client, s->id.hyphenated(), ingress, egress, std::move(done));
      },
      info_of);
}
constexpr auto kSetInternet = method<&set_internet>(
    kMachineClass, "set_internet",
    "Turn this machine's inbound and outbound internet access on or off.\n\n"
    "None leaves a direction as it is. A machine that is gone raises\n"
    "`NotFound`.",
    arg("ingress"), arg("egress"));

Async<GroupChanges> apply_groups(const Self& self, std::vector<std::string> groups) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<GroupChanges>::converted<core::machines::GroupChanges>(
      [s, groups = std::move(groups)](auto done) mutable {
        core::machines::apply_groups(s->client, s->id.hyphenated(), std::move(groups), std::move(done));
      },
      [](core::machines::GroupChanges c) -> Result<GroupChanges, core::ZeError> {
        return group_changes_from_core(std::move(c));
      });
}
constexpr auto kApplyGroups = method<&apply_groups>(
    kMachineClass, "apply_groups",
    "Converge this machine's east-west group membership onto exactly\n"
    "`groups`.\n\n"
    "What changed comes back as `GroupChanges`. Naming a group the caller\n"
    "does not own raises `PermissionDenied`.",
    arg("groups"));

Async<std::monostate> reconfigure_network(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::reconfigure_network(s->client, s->id, std::move(done)); };
}
constexpr auto kReconfigureNetwork =
    method<&reconfigure_network>(kMachineClass, "reconfigure_network",
                                 "Re-apply this machine's networking on the node hosting it.\n\n"
                                 "A node that cannot be reached raises `Unavailable`.");

// ---- logs ----

Async<std::vector<LogEntry>> logs(const Self& self, std::optional<LogStream> stream, std::uint32_t limit,
                                  std::optional<std::int64_t> since) {
  std::shared_ptr<MachineState> s = state_of(self);
  core::machines::LogQuery query;
  query.stream = log_stream_to_wire(stream.value_or(LogStream::workload));
  query.limit = limit;
  query.since = since;
  return Async<std::vector<LogEntry>>::converted<std::vector<rpc::LogEntry>>(
      [s, query](auto done) { core::machines::machine_logs(s->client, s->id, query, std::move(done)); },
      [](std::vector<rpc::LogEntry> e) -> Result<std::vector<LogEntry>, core::ZeError> {
        return log_entries_from_core(std::move(e));
      });
}
constexpr auto kLogs = method<&logs>(kMachineClass, "logs",
                                     "The most recent log lines.\n\n"
                                     "As `LogEntry` records, at most `limit` of them; `stream` defaults to\n"
                                     "the workload capture.",
                                     arg("stream"), arg("limit", 200), arg("since"));

// ---- commands: run over a direct connection to the machine's agent ----

ExecResult exec_result(core::ExecOutput output) {
  return ExecResult{output.exit_code.value, std::move(output.stdout_text), std::move(output.stderr_text)};
}

Async<ExecResult> run_command(const Self& self, core::guest::Command command, std::optional<std::string> working_dir,
                              bool checked) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<ExecResult>::converted<core::ExecOutput>(
      [s, command = std::move(command), working_dir = std::move(working_dir), checked](auto done) mutable {
        core::guest::exec(s->client, s->id, std::move(command), std::move(working_dir), checked, std::move(done));
      },
      [](core::ExecOutput o) -> Result<ExecResult, core::ZeError> { return exec_result(std::move(o)); });
}

Async<ExecResult> exec(const Self& self, std::vector<std::string> command, std::optional<std::string> working_dir) {
  return run_command(self, std::move(command), std::move(working_dir), false);
}
constexpr auto kExec = method<&exec>(
    kMachineClass, "exec",
    "Run a command to completion and collect its output.\n\n"
    "`command` is the argv (a list of str, the program first), run as given.\n"
    "The output is also written to this process's stdout and stderr as it\n"
    "arrives. A non-zero exit is the result's `exit_code`, not an error.",
    arg("command"), arg("working_dir"));

Async<ExecResult> exec_checked(const Self& self, std::vector<std::string> command,
                               std::optional<std::string> working_dir) {
  return run_command(self, std::move(command), std::move(working_dir), true);
}
constexpr auto kExecChecked = method<&exec_checked>(
    kMachineClass, "exec_checked",
    "Run a command and raise when it exits non-zero.\n\n"
    "As `exec`; an exit status other than 0 raises `CommandFailed`.",
    arg("command"), arg("working_dir"));

Async<ExecResult> shell(const Self& self, std::string script, std::optional<std::string> working_dir) {
  return run_command(self, core::guest::bash_command(std::move(script)), std::move(working_dir), false);
}
constexpr auto kShell = method<&shell>(
    kMachineClass, "shell",
    "Run a shell script to completion and collect its output.\n\n"
    "Runs [\"bash\", \"-c\", script]; otherwise as `exec`.",
    arg("script"), arg("working_dir"));

Async<ExecResult> shell_checked(const Self& self, std::string script, std::optional<std::string> working_dir) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<ExecResult>::converted<core::ExecOutput>(
      [s, script = std::move(script), working_dir = std::move(working_dir)](auto done) mutable {
        core::guest::bash_checked(s->client, s->id, std::move(script), std::move(working_dir), std::move(done));
      },
      [](core::ExecOutput o) -> Result<ExecResult, core::ZeError> { return exec_result(std::move(o)); });
}
constexpr auto kShellChecked = method<&shell_checked>(
    kMachineClass, "shell_checked",
    "Run a Bash script and raise when it exits non-zero.\n\n"
    "Runs [\"bash\", \"-c\", script]; otherwise as `exec_checked`.",
    arg("script"), arg("working_dir"));

Async<NewStream<ExecChunk>> exec_stream(const Self& self, std::vector<std::string> command,
                                        std::optional<std::string> working_dir) {
  std::shared_ptr<MachineState> s = state_of(self);
  using Run = std::shared_ptr<core::guest::ExecStream>;
  return Async<NewStream<ExecChunk>>::converted<Run>(
      [s, command = std::move(command), working_dir = std::move(working_dir)](auto done) mutable {
        core::guest::exec_stream(s->client, s->id, std::move(command), std::move(working_dir), std::move(done));
      },
      [](Run run) -> Result<NewStream<ExecChunk>, core::ZeError> { return exec_chunk_stream(std::move(run)); });
}
constexpr auto kExecStream = method<&exec_stream>(
    kMachineClass, "exec_stream",
    "Run a command, streaming its output as it is produced.\n\n"
    "Resolves once the run has started, to a stream of `ExecChunk` items;\n"
    "the last one carries the exit code. Nothing is written to this\n"
    "process's stdout or stderr. A run that ends without an exit code\n"
    "raises from the iteration.",
    arg("command"), arg("working_dir"));

Async<std::uint32_t> spawn(const Self& self, std::vector<std::string> command, std::optional<std::string> working_dir) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, command = std::move(command), working_dir = std::move(working_dir)](auto done) mutable {
    core::guest::spawn(s->client, s->id, std::move(command), std::move(working_dir), std::move(done));
  };
}
constexpr auto kSpawn = method<&spawn>(
    kMachineClass, "spawn",
    "Start a command and return its guest pid, without waiting.\n\n"
    "The platform starts it; it works while the machine's agent cannot be\n"
    "reached directly. Its output is not collected.",
    arg("command"), arg("working_dir"));

// ---- files: through the platform ----

Async<std::string> read_file(const Self& self, std::string path) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, path = std::move(path)](auto done) mutable {
    core::guest::read_to_string(s->client, s->id, std::move(path), std::move(done));
  };
}
constexpr auto kReadFile = method<&read_file>(
    kMachineClass, "read_file",
    "Read a guest file as text.\n\n"
    "The whole file, decoded as strict UTF-8; a file that is not valid\n"
    "UTF-8 raises `InvalidArgument`.",
    arg("path"));

Async<std::int64_t> write_file(const Self& self, std::string path, std::string contents) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<std::int64_t>::converted<std::uint64_t>(
      [s, path = std::move(path), contents = std::move(contents)](auto done) mutable {
        core::guest::write_string(s->client, s->id, std::move(path), std::move(contents), std::move(done));
      },
      [](std::uint64_t written) -> Result<std::int64_t, core::ZeError> { return clamp_to_i64(written); });
}
constexpr auto kWriteFile = method<&write_file>(
    kMachineClass, "write_file",
    "Create or truncate a guest file and write text to it.\n\n"
    "Writes the UTF-8 bytes of `contents`; returns the bytes written.",
    arg("path"), arg("contents"));

Async<std::vector<DirEntry>> list_dir(const Self& self, std::string path) {
  std::shared_ptr<MachineState> s = state_of(self);
  using Entries = std::vector<core::guest::RemoteDirEntry>;
  return Async<std::vector<DirEntry>>::converted<Entries>(
      [s, path = std::move(path)](auto done) mutable {
        core::guest::read_dir(s->client, s->id, std::move(path), std::move(done));
      },
      [](Entries entries) -> Result<std::vector<DirEntry>, core::ZeError> {
        std::vector<DirEntry> out;
        out.reserve(entries.size());
        for (auto& e : entries) out.push_back(dir_entry_from_core(std::move(e)));
        return out;
      });
}
constexpr auto kListDir = method<&list_dir>(
    kMachineClass, "list_dir",
    "List a guest directory's direct children.\n\n"
    "One `DirEntry` per child, in the platform's order.",
    arg("path"));

Async<Bytes> read_bytes(const Self& self, std::string path, std::optional<std::uint64_t> offset,
                        std::optional<std::uint64_t> length) {
  std::shared_ptr<MachineState> s = state_of(self);
  const std::uint64_t from = offset.value_or(0);
  return [s, path = std::move(path), from, length](auto done) mutable {
    core::guest::read_bytes(s->client, s->id, std::move(path), from, length, std::move(done));
  };
}
constexpr auto kReadBytes = method<&read_bytes>(
    kMachineClass, "read_bytes",
    "Read a byte range of a guest file.\n\n"
    "`length` bytes from `offset`, or to the end of the file when `length`\n"
    "is None; an offset past the end gives empty bytes.",
    arg("path"), arg("offset", 0), arg("length"));

Async<Bytes> read_all_bytes(const Self& self, std::string path) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, path = std::move(path)](auto done) mutable {
    core::guest::read_all(s->client, s->id, std::move(path), std::move(done));
  };
}
constexpr auto kReadAllBytes =
    method<&read_all_bytes>(kMachineClass, "read_all_bytes", "Read a whole guest file as bytes.", arg("path"));

Async<std::int64_t> write_all_bytes(const Self& self, std::string path, Bytes contents,
                                    std::optional<std::uint32_t> mode) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<std::int64_t>::converted<std::uint64_t>(
      [s, path = std::move(path), contents = std::move(contents), mode](auto done) mutable {
        core::guest::write_with_mode(s->client, s->id, std::move(path), std::move(contents), mode, std::move(done));
      },
      [](std::uint64_t written) -> Result<std::int64_t, core::ZeError> { return clamp_to_i64(written); });
}
constexpr auto kWriteAllBytes = method<&write_all_bytes>(
    kMachineClass, "write_all_bytes",
    "Create or truncate a guest file and write bytes to it.\n\n"
    "`mode` gives the POSIX permission bits (None: the platform's default,\n"
    "not executable). Only the chunks the guest does not already hold are\n"
    "sent. Returns the bytes written.",
    arg("path"), arg("contents"), arg("mode"));

Async<NewStream<Bytes>> read_file_stream_method(const Self& self, std::string path, std::optional<std::uint64_t> offset,
                                                std::optional<std::uint64_t> length) {
  std::shared_ptr<MachineState> s = state_of(self);
  const std::uint64_t from = offset.value_or(0);
  using Read = std::shared_ptr<core::guest::ReadStream>;
  return Async<NewStream<Bytes>>::converted<Read>(
      [s, path = std::move(path), from, length](auto done) mutable {
        core::guest::read_stream(s->client, s->id, std::move(path), from, length, std::move(done));
      },
      [](Read read) -> Result<NewStream<Bytes>, core::ZeError> { return read_file_stream(std::move(read)); });
}
constexpr auto kReadFileStream = method<&read_file_stream_method>(
    kMachineClass, "read_file_stream",
    "Read a guest file as a stream of byte chunks.\n\n"
    "Resolves once the read has started; the chunks' boundaries carry no\n"
    "meaning. A read that fails (a missing path included) raises from the\n"
    "iteration instead of ending it.",
    arg("path"), arg("offset", 0), arg("length"));

// ---- live logs: through the platform; both tails end quietly ----

template <class T, NewStream<T> (*Wrap)(std::shared_ptr<core::guest::LogTail>)>
Async<NewStream<T>> tail(const Self& self, std::optional<LogStream> stream) {
  std::shared_ptr<MachineState> s = state_of(self);
  const rpc::VmLogStream wire = log_stream_to_wire(stream.value_or(LogStream::workload));
  using Tail = std::shared_ptr<core::guest::LogTail>;
  return Async<NewStream<T>>::template converted<Tail>(
      [s, wire](auto done) { core::guest::tail_logs(s->client, s->id, wire, std::move(done)); },
      [](Tail t) -> Result<NewStream<T>, core::ZeError> { return Wrap(std::move(t)); });
}

Async<NewStream<std::string>> tail_logs(const Self& self, std::optional<LogStream> stream) {
  return tail<std::string, tail_lines_stream>(self, stream);
}
constexpr auto kTailLogs = method<&tail_logs>(
    kMachineClass, "tail_logs",
    "Follow the machine's logs as they are written, one line per item.\n\n"
    "`stream` defaults to the workload capture. Lines lose their line end;\n"
    "invalid UTF-8 becomes U+FFFD. The iteration ends quietly when the\n"
    "log stream does.",
    arg("stream"));

Async<NewStream<Bytes>> tail_logs_bytes(const Self& self, std::optional<LogStream> stream) {
  return tail<Bytes, tail_bytes_stream>(self, stream);
}
constexpr auto kTailLogsBytes = method<&tail_logs_bytes>(
    kMachineClass, "tail_logs_bytes",
    "Follow the machine's logs as raw bytes, exactly as they were written.\n\n"
    "`stream` defaults to the workload capture. The iteration ends quietly\n"
    "when the log stream does.",
    arg("stream"));

// ---- shells and forwards ----

using core::guest::ShellResult;
using core::guest::ShellSession;

Async<NewResource<ShellSession>> shell_call(const Self& self, core::guest::ShellOpenRequest request) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<ShellSession>>::converted<ShellResult<std::shared_ptr<ShellSession>>>(
      [s, request = std::move(request)](auto done) mutable {
        core::guest::open_shell(s->client, s->id, std::move(request), std::move(done));
      },
      [](ShellResult<std::shared_ptr<ShellSession>> opened) -> Result<NewResource<ShellSession>, core::ZeError> {
        auto session = from_shell(std::move(opened));
        if (!session) return fail(std::move(session).error());
        return shell_session_result(std::move(*session));
      });
}

Async<NewResource<ShellSession>> open_shell(const Self& self, std::optional<std::vector<std::string>> command,
                                            std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows,
                                            std::optional<std::string> term, std::optional<StrMap> env) {
  core::guest::ShellOpenRequest request;
  request.cols = cols;
  request.rows = rows;
  request.term = std::move(term);
  request.mode = core::guest::shell_create_mode(command.value_or(std::vector<std::string>{}));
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

Async<NewResource<ShellSession>> attach_shell(const Self& self, std::uint32_t session_id,
                                              std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) {
  core::guest::ShellOpenRequest request;
  request.cols = cols;
  request.rows = rows;
  request.mode = rpc::mode::Attach{session_id};
  return shell_call(self, std::move(request));
}
constexpr auto kAttachShell = method<&attach_shell>(
    kMachineClass, "attach_shell",
    "Re-attach to a shell session that is already running.\n\n"
    "By its number (`ShellInfo.id`), as a `ShellSession`. An unknown number\n"
    "raises `NotFound`; a session another client holds raises `Conflict`.",
    arg("session_id"), arg("cols"), arg("rows"));

Async<std::vector<ShellInfo>> list_shells(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  using Listed = ShellResult<std::vector<rpc::SessionInfo>>;
  return Async<std::vector<ShellInfo>>::converted<Listed>(
      [s](auto done) { core::guest::list_shells(s->client, s->id, std::move(done)); },
      [](Listed listed) -> Result<std::vector<ShellInfo>, core::ZeError> {
        auto sessions = from_shell(std::move(listed));
        if (!sessions) return fail(std::move(sessions).error());
        return shell_infos_from_core(std::move(*sessions));
      });
}
constexpr auto kListShells = method<&list_shells>(
    kMachineClass, "list_shells",
    "Every shell session on the machine, running or exited-but-unreaped.\n\n"
    "As `ShellInfo` records.");

Async<NewResource<core::guest::ByteSession>> connect_port(const Self& self, std::uint16_t port) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::ByteSession>>::converted<std::shared_ptr<core::guest::ByteSession>>(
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

Async<NewResource<core::guest::UdpForward>> connect_udp_port(const Self& self, std::uint16_t port) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::UdpForward>>::converted<std::shared_ptr<core::guest::UdpForward>>(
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

Async<NewResource<core::guest::ByteSession>> open_console(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::ByteSession>>::converted<std::shared_ptr<core::guest::ByteSession>>(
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

Async<NewResource<core::guest::LocalForward>> forward_port(const Self& self, std::uint16_t remote_port,
                                                          std::uint16_t local_port) {
  std::shared_ptr<MachineState> s = state_of(self);
  return Async<NewResource<core::guest::LocalForward>>::converted<std::shared_ptr<core::guest::LocalForward>>(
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

// ---- switching ----

// The switch request of the Python arguments; the installable is filled
// in once chosen. `source` stays as written: the switch canonicalises it.
core::switching::SwitchRequest switch_request(const MachineState& s, std::string source,
                                              std::optional<std::string> workdir,
                                              std::optional<StrPairs> override_inputs) {
  core::switching::SwitchRequest request;
  request.vm = s.id.hyphenated();
  request.source = std::move(source);
  request.workdir = workdir.value_or(".");
  if (override_inputs) request.override_inputs = std::move(override_inputs->pairs);
  return request;
}

// A given configuration is checked now, with no lookup; none leaves the
// choice to the machine's name, read by the call.
Result<std::optional<std::string>, core::ZeError> chosen_installable(const MachineState& s,
                                                                    const std::optional<std::string>& configuration) {
  if (!configuration) return std::optional<std::string>{};
  auto installable = core::machines::switch_installable(configuration, "", s.id.hyphenated());
  if (!installable) return fail(std::move(installable).error());
  return std::optional<std::string>(std::move(*installable));
}

Result<std::string, core::ZeError> installable_or_refusal(core::switching::Installable chosen) {
  if (auto* refused = std::get_if<core::ZeError>(&chosen)) return fail(std::move(*refused));
  return std::get<std::string>(std::move(chosen));
}

Async<std::string> switch_(const Self& self, std::string source, std::optional<std::string> configuration,
                           std::optional<std::string> workdir, std::optional<StrPairs> override_inputs) {
  std::shared_ptr<MachineState> s = state_of(self);
  auto installable = chosen_installable(*s, configuration);
  if (!installable) return refuse(std::move(installable).error());
  // The environment `git` runs with is read here, on the caller's thread.
  core::GitEnv env = core::git_environment(environ);
  auto request = switch_request(*s, std::move(source), std::move(workdir), std::move(override_inputs));
  return Async<std::string>::converted<core::switching::Installable>(
      [s, installable = std::move(*installable), request = std::move(request), env = std::move(env)](auto done) {
        core::switching::switch_machine(s->client, s->id, installable, request, env, std::move(done));
      },
      installable_or_refusal);
}
constexpr auto kSwitch = method<&switch_>(
    kMachineClass, "switch",
    "Build a source tree into a system and activate it on this machine.\n"
    "\n"
    "The flake at `source` (a local directory) is uploaded to the\n"
    "machine's region (only what the store lacks travels), its NixOS\n"
    "configuration is built in the guest and activated, and the /nix/store\n"
    "path of the system now running is returned. `configuration` is a name\n"
    "(\"web\"), a flake reference (\"./infra#web\") or a full attribute\n"
    "path; by default the machine's own name. `workdir` is where in the\n"
    "tree the flake lives; `override_inputs` maps input names to paths in\n"
    "the tree. Raises InvalidArgument for a target that names no\n"
    "configuration, a source path that is not UTF-8 or a submodule that is\n"
    "not checked out; CommandFailed for a source that is no directory, a\n"
    "workdir or override path that leaves the tree, or a machine with no\n"
    "region; Internal for a source that cannot be read or a build or\n"
    "activation that failed.",
    arg("source"), arg("configuration"), arg("workdir"), arg("override_inputs"));

Async<NewStream<SwitchProgress>> switch_stream_(const Self& self, std::string source,
                                                std::optional<std::string> configuration,
                                                std::optional<std::string> workdir,
                                                std::optional<StrPairs> override_inputs) {
  std::shared_ptr<MachineState> s = state_of(self);
  auto installable = chosen_installable(*s, configuration);
  if (!installable) return refuse(std::move(installable).error());
  core::GitEnv env = core::git_environment(environ);
  auto request = switch_request(*s, std::move(source), std::move(workdir), std::move(override_inputs));
  return Async<NewStream<SwitchProgress>>::converted<core::switching::Installable>(
      [s, installable = std::move(*installable)](auto done) {
        core::switching::prepare_switch(s->client, s->id, installable, std::move(done));
      },
      [s, request = std::move(request), env = std::move(env)](
          core::switching::Installable chosen) -> Result<NewStream<SwitchProgress>, core::ZeError> {
        auto installable = installable_or_refusal(std::move(chosen));
        if (!installable) return fail(std::move(installable).error());
        core::switching::SwitchRequest ready = request;
        ready.installable = std::move(*installable);
        return switch_stream(s->client, std::move(ready), env);
      });
}
constexpr auto kSwitchStream = method<&switch_stream_>(
    kMachineClass, "switch_stream",
    "`switch` with its build log: a stream of `SwitchProgress` frames\n"
    "ending with one terminal frame that carries the system or the error.\n"
    "Only the choice of the configuration (and a lookup of the machine's\n"
    "name for it) is raised from the await; every later failure is the\n"
    "terminal frame. Nothing is uploaded before the first frame is asked\n"
    "for, and dropping the stream cancels the switch.",
    arg("source"), arg("configuration"), arg("workdir"), arg("override_inputs"));

void machine_dealloc(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<MachineObject*>(self)->value);
  free_instance(self);
}

PyObject* build() {
  return build_object_type(
      "Machine",
      "A live machine: commands, files, logs, status, snapshots.\n\n"
      "A handle made by a create or a restore owns its machine: closing it\n"
      "(or leaving `async with`) deletes the machine. Handles from `connect`\n"
      "and `attach` own nothing.",
      sizeof(MachineObject),
      method_table<kId, kDeduplicated, kReadiness, kSecrets, kTemplate, kNixos, kAttach, kList, kClose, kAenter, kAexit,
                   kDelete, kStart, kStop, kRestart, kRename, kStartStreaming, kInfo, kIsReady, kWaitReady, kWatch,
                   kMetrics, kRuntimeStatus, kStartupInfo, kSnapshot, kWaitSnapshotReady, kReload, kSysrq,
                   kSetInternet, kApplyGroups, kReconfigureNetwork, kLogs, kExec, kExecChecked, kShell, kShellChecked,
                   kExecStream, kSpawn, kReadFile, kWriteFile, kListDir, kReadBytes, kReadAllBytes, kWriteAllBytes,
                   kReadFileStream, kTailLogs, kTailLogsBytes, kOpenShell, kAttachShell,
                   kListShells, kConnectPort, kConnectUdpPort, kOpenConsole, kForwardPort, kSwitch,
                   kSwitchStream>(),
      nullptr, machine_dealloc);
}

}  // namespace machine_class
}  // namespace

ClassDef kMachineClass{"Machine", &machine_class::build};

}  // namespace ze::binding
