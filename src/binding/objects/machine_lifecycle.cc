// Machine methods of lifecycle and telemetry: start, stop and rename, status
// and readiness, snapshots, repair and network, and the recent logs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/machine_options.h"
#include "binding/objects/machine_methods.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/control.h"
#include "sdk_core/machines/lookup.h"
#include "sdk_core/machines/progress_streams.h"
#include "sdk_core/machines/readiness.h"
#include "sdk_core/machines/status_watch.h"
#include "sdk_core/machines/telemetry.h"
#include "support/debug_text.h"
#include "support/saturating.h"

namespace ze::binding {
namespace {

// A start's own failures arrive as its terminal frame; a failure of the
// stream itself would be a fault, and ends it loudly.
constexpr StreamClass<core::machines::ProgressFrame> kStartProgress{
    stream_doc<"Machine.start_streaming">(), core::StreamErrors::raise, &kMachineStartStreamingStreamClass};
// Errors end this stream without raising, so the end of the iteration does not say why it ended.
// Code that has to know the machine's state must ask for it separately.
constexpr StreamClass<rpc::subscribe::VmStatusEvent> kWatchEvents{
    stream_doc<"Machine.watch">(), core::StreamErrors::end_quietly, &kMachineWatchStreamClass};

}  // namespace

// The class id here and the class pointer inside the StreamClass must name the same class. They
// are written in two places, so change them together.
template <>
PyObject* build_class<ClassId::MachineStartStreamingStream>() {
  return StreamEntries<&kStartProgress>::build();
}
template <>
PyObject* build_class<ClassId::MachineWatchStream>() {
  return StreamEntries<&kWatchEvents>::build();
}

namespace machine_class::lifecycle {
namespace {

using core::machines::ProgressFrame;

// ---- lifecycle ----

template <void (*Entry)(const core::ClientHandle&, uuid::Uuid, core::Completion<rpc::Vm>)>
Async<rpc::Vm> vm_call(const Self& self) {
  // Shared body of start, stop, restart and info, which differ only in the core function given as
  // Entry. A function fits when it takes the client, the id and a completion for rpc::Vm. The
  // closure keeps the shared state alive until the call is done, whatever happens to the Python
  // object.
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { Entry(s->client, s->id, std::move(done)); };
}

// Each vm_call instance is a function of its own, so its address can be a template argument of
// method<>. An entry chosen at run time could not be bound this way.
constexpr auto kStart = method<&vm_call<core::machines::start_machine>>(
    kMachineClass, "start", "Start a stopped machine, and wait for the platform to report it running.");
constexpr auto kStop =
    method<&vm_call<core::machines::stop_machine>>(kMachineClass, "stop", "Stop the machine, keeping its disk.");
constexpr auto kRestart =
    method<&vm_call<core::machines::restart_machine>>(kMachineClass, "restart", "Restart the machine.");

Async<rpc::Vm> rename(const Self& self, std::string name) {
  std::shared_ptr<MachineState> s = state_of(self);
  // The name is moved into the core call, so the closure is `mutable` and good for a single run.
  return [s, name = std::move(name)](auto done) mutable {
    core::machines::rename_machine(s->client, s->id, std::move(name), std::move(done));
  };
}
constexpr auto kRename = method<&rename>(kMachineClass, "rename",
                                         "Rename the machine.\n\nA name the account already uses raises `Conflict`.",
                                         arg("name"));

Async<NewStream<ProgressFrame>> start_streaming(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  // The core's start_streaming returns its stream directly and takes no completion. Waiting for
  // the transport first gives a connection failure a way out through the awaited call. The second
  // lambda needs that step's success, so after a failure the start is not requested at all.
  return Async<NewStream<ProgressFrame>>(
      [s](auto done) { core::machines::client_transport_ready(s->client, std::move(done)); },
      [s](std::monostate) -> Result<NewStream<ProgressFrame>, core::ZeError> {
        return new_stream(kStartProgress, core::machines::start_streaming(s->client, s->id));
      });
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
  // Negative values become 0 before the cast. Cast directly, -1 would turn into
  // 18446744073709551615 ms, a wait without a practical end. So -1 and 0 both give 0, and 300000
  // stays 300000.
  const std::uint64_t ms = timeout_ms <= 0 ? 0 : static_cast<std::uint64_t>(timeout_ms);
  return [s, ms](auto done) { core::machines::machine_wait_ready(s->client, s->id, ms, std::move(done)); };
}
constexpr auto kWaitReady = method<&wait_ready>(
    kMachineClass, "wait_ready",
    "Wait until the guest finishes booting.\n\n"
    "True once it has; False when `timeout_ms` runs out first (0 or less\n"
    "asks once).",
    arg("timeout_ms", 300000));

Async<NewStream<rpc::subscribe::VmStatusEvent>> watch(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  // Waits for the transport first, as `start_streaming` does, and here it matters more:
  // kWatchEvents ends quietly on errors, so a connection that never came up would look just like a
  // machine that is gone. With this step the failure raises from the awaited call.
  return Async<NewStream<rpc::subscribe::VmStatusEvent>>(
      [s](auto done) { core::machines::client_transport_ready(s->client, std::move(done)); },
      [s](std::monostate) -> Result<NewStream<rpc::subscribe::VmStatusEvent>, core::ZeError> {
        return new_stream(kWatchEvents, core::machines::watch_status(s->client, s->id));
      });
}
constexpr auto kWatch = method<&watch>(
    kMachineClass, "watch",
    "Follow the machine's status.\n\n"
    "Each change is a `MachineStatusEvent`. Broken subscriptions are\n"
    "renewed; the iteration ends quietly once the machine is gone.");

// An empty optional is a successful answer and becomes None, while a failed call arrives through
// `done` as an error. Callers have to handle the two separately. `startup_info` works the same
// way.
Async<std::optional<rpc::Metrics>> metrics(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::machine_metrics(s->client, s->id, std::move(done)); };
}
constexpr auto kMetrics =
    method<&metrics>(kMachineClass, "metrics",
                     "This machine's latest resource sample.\n\nAs `MachineMetrics`, or None when there is none.");

Async<core::machines::RuntimeStatusView> runtime_status(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::runtime_status(s->client, s->id, std::move(done)); };
}
constexpr auto kRuntimeStatus = method<&runtime_status>(
    kMachineClass, "runtime_status", "What the machine's host can see of its live runtime.\n\nAs `RuntimeStatus`.");

Async<std::optional<rpc::StartupInfo>> startup_info(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s](auto done) { core::machines::startup_info(s->client, s->id, std::move(done)); };
}
constexpr auto kStartupInfo = method<&startup_info>(
    kMachineClass, "startup_info",
    "How long this machine's last start took, stage by stage.\n\nAs `StartupInfo`, or None when there is none.");

// ---- snapshots ----

Async<core::branch::SnapshotRef> snapshot(const Self& self) {
  std::shared_ptr<MachineState> s = state_of(self);
  // The completion fires when the capture has been accepted, not when it has finished, so success
  // here does not mean that the snapshot can be restored.
  return [s](auto done) { core::branch::commit(s->client, s->id, std::move(done)); };
}
constexpr auto kSnapshot = method<&snapshot>(
    kMachineClass, "snapshot",
    "Capture a snapshot of this machine.\n\n"
    "As `SnapshotRef`. It starts out capturing: wait with\n"
    "`wait_snapshot_ready` before restoring it.");

Async<SnapshotWait> wait_snapshot_ready(const Self& self, std::string snapshot_id, std::int64_t timeout_ms) {
  // The id is judged before the timeout, both before any call.
  auto id = parse_id_arg("snapshot id", snapshot_id);
  // refuse puts the error into the returned Async, so no core call is started. With both a
  // malformed id and a timeout of -5, the caller hears about the id.
  if (!id) return refuse(std::move(id).error());
  // Unlike `wait_ready`, which treats a negative timeout as 0, this method rejects it. The check
  // has to stay ahead of the cast below, which would turn -1 into an enormous wait. Zero is
  // accepted.
  if (timeout_ms < 0) return refuse(core::ZeError{core::ZeErrorKind::invalid_argument, "timeout_ms must be zero or greater"});
  std::shared_ptr<MachineState> s = state_of(self);
  const auto ms = static_cast<std::uint64_t>(timeout_ms);
  // Copied out of the parse result, so that the closure carries a plain Uuid and does not refer to
  // a local of this call.
  const uuid::Uuid snap = *id;
  // The second lambda returns its input unchanged. A failed, vanished or timed-out snapshot is a
  // value here and not an error, so a caller must look at the result: awaiting without an
  // exception does not mean the snapshot is ready.
  return Async<SnapshotWait>(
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

Async<rpc::ops::vm::reload::Success> reload(const Self& self, bool guest, bool console, bool agent) {
  std::shared_ptr<MachineState> s = state_of(self);
  // Filled by position, in the order guest, console, agent. All three are bools, so swapping two
  // would still compile and restart the wrong daemon. With the defaults every flag is false, and
  // the call asks for no restart.
  const core::machines::ReloadFlags flags{guest, console, agent};
  return [s, flags](auto done) { core::machines::reload_machine(s->client, s->id, flags, std::move(done)); };
}
constexpr auto kReload = method<&reload>(kMachineClass, "reload",
                                         "Restart this machine's in-guest platform daemons without rebooting it.\n\n"
                                         "Only the daemons asked for restart; their new PIDs come back as\n"
                                         "`ReloadedDaemons`. A machine that is not running raises `Unavailable`.",
                                         arg("guest", false), arg("console", false), arg("agent", false));

// The one code point of valid UTF-8 text, or nothing for any other length.
std::optional<char32_t> single_code_point(std::string_view text) {
  // Also protects the read of text[0] on the next line.
  if (text.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length of the sequence: 0x73 ("s") gives 1, 0xC3 gives 2, 0xE2 gives 3
  // and 0xF0 gives 4. This relies on the text being valid UTF-8: a stray continuation byte such as
  // 0xA9 would be counted as a two-byte lead.
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Requires that one sequence fills the whole text: "sb" has n = 1 but size 2, so it yields
  // nothing. It also keeps the loop below within the string.
  if (n != text.size()) return std::nullopt;
  // Strips the length marker from the lead byte; the loop then appends six bits for each further
  // byte. For "é" (C3 A9), 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

// Checks only that the text is exactly one code point, before any call is made. It does not check
// for ASCII or for a known key: "é" passes as 0xE9 and is handed to the core call, while "" and
// "sb" are refused here.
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

Async<rpc::Vm> set_internet(const Self& self, std::optional<bool> ingress, std::optional<bool> egress) {
  std::shared_ptr<MachineState> s = state_of(self);
  // Each direction has three states: on, off and unset. The optionals are passed on unchanged for
  // that reason; filling in false for a missing value would cut off a direction the caller did not
  // mention.
  return [s, ingress, egress](auto done) {
    core::machines::set_internet(s->client, s->id.hyphenated(), ingress, egress, std::move(done));
  };
}
constexpr auto kSetInternet = method<&set_internet>(
    kMachineClass, "set_internet",
    "Turn this machine's inbound and outbound internet access on or off.\n\n"
    "None leaves a direction as it is. A machine that is gone raises\n"
    "`NotFound`.",
    arg("ingress"), arg("egress"));

Async<core::machines::GroupChanges> apply_groups(const Self& self, std::vector<std::string> groups) {
  std::shared_ptr<MachineState> s = state_of(self);
  // `groups` is the complete wanted membership and not a list of additions. A machine in a and b
  // that is given [b, c] joins c and leaves a, so to add one group the caller must name the
  // present ones too. Duplicates and empty lists are not filtered here.
  return [s, groups = std::move(groups)](auto done) mutable {
    core::machines::apply_groups(s->client, s->id.hyphenated(), std::move(groups), std::move(done));
  };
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

Async<std::vector<rpc::LogEntry>> logs(const Self& self, std::optional<LogStream> stream, std::uint32_t limit,
                                       std::optional<std::int64_t> since) {
  std::shared_ptr<MachineState> s = state_of(self);
  core::machines::LogQuery query;
  // Uses the same default as the live tails, so `logs` and `tail_logs` called without a stream
  // look at the same capture.
  query.stream = log_stream_to_wire(stream.value_or(LogStream::workload));
  query.limit = limit;
  // Stays optional, so an unset value remains distinct from 0. Neither `since` nor `limit` is
  // range-checked here.
  query.since = since;
  // The query is captured by copy and holds plain values, so the closure depends on nothing local
  // to this call.
  return [s, query](auto done) { core::machines::machine_logs(s->client, s->id, query, std::move(done)); };
}
constexpr auto kLogs = method<&logs>(kMachineClass, "logs",
                                     "The most recent log lines.\n\n"
                                     "As `LogEntry` records, at most `limit` of them; `stream` defaults to\n"
                                     "the workload capture.",
                                     arg("stream"), arg("limit", 200), arg("since"));

}  // namespace

// The method table for this group. A new method needs both its constant above and an entry here;
// without the entry it compiles but stays absent from the Python class.
std::span<const PyMethodDef> rows() {
  return method_rows<kStart, kStop, kRestart, kRename, kStartStreaming, kInfo, kIsReady, kWaitReady, kWatch, kMetrics,
                     kRuntimeStatus, kStartupInfo, kSnapshot, kWaitSnapshotReady, kReload, kSysrq, kSetInternet,
                     kApplyGroups, kReconfigureNetwork, kLogs>();
}

}  // namespace machine_class::lifecycle
}  // namespace ze::binding
