// The machine operations ("vm.*", "streaming.subscribe_vm_status") and the
// agent's "exec": each operation's request and its reply side by side, with
// the field types they share.
//
// Every request and every reply keeps its own type, and so its own full
// name, even where the layout is shared (eight operations answer with the
// machine alone), so that a failed decode names the operation's own type.
// Default member values of a request are the values the client always
// sends. Plain values, encoded and decoded by the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/guest_files.h"
#include "rpc_types/machine.h"
#include "rpc_types/secrets.h"
#include "rpc_types/session/shell.h"
#include "rpc_types/vcs.h"

namespace ze::rpc {

// What a direct-connect capability is for. Wire 1 is never written.
namespace connect_audience {
struct Shell {
  friend bool operator==(const Shell&, const Shell&) = default;
};
struct PortForward {
  std::uint16_t port = 0;
  friend bool operator==(const PortForward&, const PortForward&) = default;
};
struct UdpPortForward {
  std::uint16_t port = 0;
  friend bool operator==(const UdpPortForward&, const UdpPortForward&) = default;
};
struct Serial {
  bool force = false;
  friend bool operator==(const Serial&, const Serial&) = default;
};
struct Overlay {
  friend bool operator==(const Overlay&, const Overlay&) = default;
};
struct Exec {
  friend bool operator==(const Exec&, const Exec&) = default;
};
struct Switch {
  friend bool operator==(const Switch&, const Switch&) = default;
};
}  // namespace connect_audience

struct ConnectAudience : std::variant<connect_audience::Shell, connect_audience::PortForward,
                                      connect_audience::UdpPortForward, connect_audience::Serial,
                                      connect_audience::Overlay, connect_audience::Exec, connect_audience::Switch> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<ConnectAudience>) {
  using namespace connect_audience;
  return codec::enumeration<ConnectAudience>(
      "ze_rpc::ConnectAudience", codec::kStrict, codec::variant<0, Shell>("Shell"),
      codec::variant<2, PortForward>("PortForward", codec::field<0>("port", &PortForward::port)),
      codec::variant<3, UdpPortForward>("UdpPortForward", codec::field<0>("port", &UdpPortForward::port)),
      codec::variant<4, Serial>("Serial", codec::field<0>("force", &Serial::force)),
      codec::variant<5, Overlay>("Overlay"), codec::variant<6, Exec>("Exec"), codec::variant<7, Switch>("Switch"));
}

// The second selector of a connect-token request; the client always sends
// wire 0.
enum class ConnectTokenKind : std::uint32_t { standard = 0, alternate = 1 };
constexpr auto schema_of(codec::Tag<ConnectTokenKind>) {
  return codec::unit_enum<ConnectTokenKind>("ze_rpc::ConnectTokenKind", codec::kStrict,
                                            codec::unit<ConnectTokenKind::standard>("Standard"),
                                            codec::unit<ConnectTokenKind::alternate>("Alternate"));
}

// How far a booting guest has come: answering (a shell would attach) or
// booted (activation finished, units started).
enum class ReadinessTier : std::uint32_t { answering = 0, booted = 1 };
constexpr auto schema_of(codec::Tag<ReadinessTier>) {
  return codec::unit_enum<ReadinessTier>("ze_rpc::ReadinessTier", codec::kStrict,
                                         codec::unit<ReadinessTier::answering>("Answering"),
                                         codec::unit<ReadinessTier::booted>("Booted"));
}

// Layouts shared by several requests.
struct NoFields {
  friend bool operator==(const NoFields&, const NoFields&) = default;
};
template <class R>
constexpr auto no_fields_schema(std::string_view full_name) {
  return codec::message<R>(full_name);
}

struct VmIdFields {
  codec::Uuid vm_id{};
  friend bool operator==(const VmIdFields&, const VmIdFields&) = default;
};
template <class R>
constexpr auto vm_id_schema(std::string_view full_name) {
  return codec::message<R>(full_name, codec::field<0>("vm_id", &R::vm_id));
}

// A shell script runs as ["bash", "-c", script].
struct ExecFields {
  codec::Uuid vm_id{};
  std::vector<std::string> command;
  std::optional<codec::PathBytes> working_dir;
  friend bool operator==(const ExecFields&, const ExecFields&) = default;
};
template <class R>
constexpr auto exec_schema(std::string_view full_name) {
  return codec::message<R>(full_name, codec::field<0>("vm_id", &R::vm_id), codec::field<1>("command", &R::command),
                           codec::field<2>("working_dir", &R::working_dir));
}

// `offset` is zero-based; an absent `length` reads to the end of the file.
struct ReadFields {
  codec::Uuid vm_id{};
  codec::PathBytes path;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
  friend bool operator==(const ReadFields&, const ReadFields&) = default;
};

namespace session::exec {
struct Request : ExecFields {};
constexpr auto schema_of(codec::Tag<Request>) { return exec_schema<Request>("ze_rpc::session::exec::Request"); }

// Output written since the previous frame. Frames may split a multi-byte
// character, so the bytes are only ever joined, never decoded per frame.
// (`stdout` and `stderr` are macros of <cstdio>, hence the underscores.)
struct Yield {
  codec::ByteVec stdout_;
  codec::ByteVec stderr_;
  friend bool operator==(const Yield&, const Yield&) = default;
};
constexpr auto schema_of(codec::Tag<Yield>) {
  return codec::message<Yield>("ze_rpc::session::exec::Yield",
                               codec::field<0>("stdout", &Yield::stdout_),
                               codec::field<1>("stderr", &Yield::stderr_));
}

struct Success {
  std::int32_t exit_code = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::session::exec::Success",
                                 codec::field<0>("exit_code", &Success::exit_code));
}
}  // namespace session::exec

namespace ops::streaming::subscribe_vm_status {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return vm_id_schema<Request>("ze_rpc::ops::streaming::subscribe_vm_status::Request");
}
}  // namespace ops::streaming::subscribe_vm_status

}  // namespace ze::rpc

namespace ze::rpc::ops {

// A reply that carries no value. A unit reply is a struct message whose
// slot 0 must be absent; an empty reply accepts any slots.
struct NoValue {
  friend bool operator==(const NoValue&, const NoValue&) = default;
};

}  // namespace ze::rpc::ops

namespace ze::rpc::ops::vm {

// {0 vm}: the machine after the operation.
struct VmReply {
  Vm vm;
  friend bool operator==(const VmReply&, const VmReply&) = default;
};
template <class R>
constexpr auto vm_reply_schema(std::string_view full_name) {
  return codec::message<R>(full_name, codec::field<0>("vm", &R::vm));
}

// Operations whose request carries the machine id alone.
namespace get {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::get::Request"); }
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) { return vm_reply_schema<Success>("ze_rpc::ops::vm::get::Success"); }
}  // namespace get
namespace stop {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::stop::Request"); }
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) { return vm_reply_schema<Success>("ze_rpc::ops::vm::stop::Success"); }
}  // namespace stop
namespace restart {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::restart::Request"); }
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::restart::Success");
}
}  // namespace restart
namespace delete_ {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::delete::Request"); }
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) { return codec::unit_message<Success>("ze_rpc::ops::vm::delete::Success"); }
}  // namespace delete_
namespace snapshot {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::snapshot::Request"); }
// The machine as captured, and the new snapshot's id (not the machine's).
struct Success {
  Vm vm;
  codec::Uuid snapshot_id{};
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::snapshot::Success", codec::field<0>("vm", &Success::vm),
                                 codec::field<1>("snapshot_id", &Success::snapshot_id));
}
}  // namespace snapshot
namespace metrics {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::metrics::Request"); }
// Absent while the machine has produced no sample.
struct Success {
  std::optional<Metrics> metrics;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::metrics::Success", codec::field<0>("metrics", &Success::metrics));
}
}  // namespace metrics
namespace startup_info {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::startup_info::Request"); }
// Absent when the machine never started, or started before timings were kept.
struct Success {
  std::optional<StartupInfo> startup_info;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::startup_info::Success",
                                 codec::field<0>("startup_info", &Success::startup_info));
}
}  // namespace startup_info
namespace runtime_status {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::runtime_status::Request"); }
struct Success {
  RuntimeStatusObservation runtime;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::runtime_status::Success",
                                 codec::field<0>("runtime", &Success::runtime));
}
}  // namespace runtime_status
namespace reconfigure_network {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::reconfigure_network::Request"); }
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::empty_message<Success>("ze_rpc::ops::vm::reconfigure_network::Success");
}
}  // namespace reconfigure_network
namespace secrets::list {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::secrets::list::Request"); }
struct Success {
  std::vector<Secret> secrets;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::secrets::list::Success",
                                 codec::field<0>("secrets", &Success::secrets));
}
}  // namespace secrets::list
namespace vcs::list_snapshots {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::vcs::list_snapshots::Request"); }
struct Success {
  std::vector<SnapshotVm> snapshots;  // newest first
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::vcs::list_snapshots::Success",
                                 codec::field<0>("snapshots", &Success::snapshots));
}
}  // namespace vcs::list_snapshots
namespace vcs::get_migration {
struct Request : VmIdFields {};
constexpr auto schema_of(codec::Tag<Request>) { return vm_id_schema<Request>("ze_rpc::ops::vm::vcs::get_migration::Request"); }
// Absent when the machine is not migrating: no migration, not an error.
struct Success {
  std::optional<MigrationVm> migration;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::vcs::get_migration::Success",
                                 codec::field<0>("migration", &Success::migration));
}
}  // namespace vcs::get_migration

namespace list_metrics {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::vm::list_metrics::Request");
}
struct Success {
  std::vector<UsageSnapshot> snapshots;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::list_metrics::Success",
                                 codec::field<0>("snapshots", &Success::snapshots));
}
}  // namespace list_metrics
namespace list_local_endpoints {
struct Request : NoFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return no_fields_schema<Request>("ze_rpc::ops::vm::list_local_endpoints::Request");
}
struct Success {
  std::vector<LocalVmEndpoint> endpoints;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::list_local_endpoints::Success",
                                 codec::field<0>("endpoints", &Success::endpoints));
}
}  // namespace list_local_endpoints

namespace list {
// The client never filters by status and always sends `flag` false.
struct Request {
  std::optional<VmStatus> status;
  bool flag = false;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::list::Request", codec::field<0>("status", &Request::status),
                                 codec::field<1>("flag", &Request::flag));
}
struct Success {
  std::vector<Vm> vms;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::list::Success", codec::field<0>("vms", &Success::vms));
}
}  // namespace list

namespace get_by_name {
struct Request {
  std::string name;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::get_by_name::Request", codec::field<0>("name", &Request::name));
}
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::get_by_name::Success");
}
}  // namespace get_by_name

namespace start {
struct Request {
  codec::Uuid vm_id{};
  std::optional<std::string> name;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::start::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("name", &Request::name));
}
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) { return vm_reply_schema<Success>("ze_rpc::ops::vm::start::Success"); }
}  // namespace start

namespace rename {
struct Request {
  codec::Uuid vm_id{};
  std::string name;  // the new name
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::rename::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("name", &Request::name));
}
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::rename::Success");
}
}  // namespace rename

namespace set_internet {
// An absent direction stays as it was.
struct Request {
  codec::Uuid vm_id{};
  std::optional<bool> ingress;
  std::optional<bool> egress;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::set_internet::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("ingress", &Request::ingress),
                                 codec::field<2>("egress", &Request::egress));
}
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::set_internet::Success");
}
}  // namespace set_internet

namespace apply_groups {
// The exact set of groups the machine is to belong to; empty leaves all.
struct Request {
  codec::Uuid vm_id{};
  std::vector<std::string> groups;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::apply_groups::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("groups", &Request::groups));
}
// The group slugs joined and left, each sorted.
struct Success {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::apply_groups::Success",
                                 codec::field<0>("added", &Success::added),
                                 codec::field<1>("removed", &Success::removed));
}
}  // namespace apply_groups

namespace reload {
// Which in-guest daemons to restart.
struct Request {
  codec::Uuid vm_id{};
  std::optional<bool> guest;
  std::optional<bool> console;
  std::optional<bool> agent;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::reload::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("guest", &Request::guest),
                                 codec::field<2>("console", &Request::console),
                                 codec::field<3>("agent", &Request::agent));
}
// New process ids; absent, not 0, for a daemon the call did not restart.
struct Success {
  std::optional<std::int32_t> ze_vm_guest_pid;
  std::optional<std::int32_t> ze_console_pid;
  std::optional<std::int32_t> ze_agent_pid;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::reload::Success",
                                 codec::field<0>("ze_vm_guest_pid", &Success::ze_vm_guest_pid),
                                 codec::field<1>("ze_console_pid", &Success::ze_console_pid),
                                 codec::field<2>("ze_agent_pid", &Success::ze_agent_pid));
}
}  // namespace reload

namespace sysrq {
struct Request {
  codec::Uuid vm_id{};
  std::uint8_t letter = 0;  // one ASCII letter, checked by the caller
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::sysrq::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("letter", &Request::letter));
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) { return codec::empty_message<Success>("ze_rpc::ops::vm::sysrq::Success"); }
}  // namespace sysrq

namespace system_ready {
// `wait_ms` is the server-side wait budget in milliseconds.
struct Request {
  codec::Uuid vm_id{};
  ReadinessTier tier = ReadinessTier::booted;
  std::uint64_t wait_ms = 0;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::system_ready::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("tier", &Request::tier),
                                 codec::field<2>("wait_ms", &Request::wait_ms));
}
struct Ready {
  std::string at_rfc3339;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct NotReady {
  SystemNotReadyReason reason = SystemNotReadyReason::vm_not_running;
  std::uint64_t waited_ms = 0;  // absent reads as 0
  std::optional<std::string> detail;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
// Whether the guest has finished booting.
struct Success : std::variant<Ready, NotReady> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::enumeration<Success>(
      "ze_rpc::ops::vm::system_ready::Success", codec::kStrict,
      codec::variant<0, Ready>("Ready", codec::field<0>("at_rfc3339", &Ready::at_rfc3339)),
      codec::variant<1, NotReady>("NotReady", codec::field<0>("reason", &NotReady::reason),
                                  codec::defaulted<1>("waited_ms", &NotReady::waited_ms),
                                  codec::field<2>("detail", &NotReady::detail)));
}
}  // namespace system_ready

namespace logs {
struct Request {
  codec::Uuid vm_id{};
  std::uint32_t limit = 0;
  std::optional<std::int64_t> since;
  VmLogStream stream = VmLogStream::workload;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::logs::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("limit", &Request::limit), codec::field<2>("since", &Request::since),
                                 codec::field<3>("stream", &Request::stream));
}
// The most recent lines of one capture.
struct Success {
  std::vector<LogEntry> entries;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::logs::Success", codec::field<0>("entries", &Success::entries));
}
}  // namespace logs

namespace logs_stream {
struct Request {
  codec::Uuid vm_id{};
  VmLogStream stream = VmLogStream::workload;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::logs_stream::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("stream", &Request::stream));
}
// Raw bytes of the capture, cut wherever the transport cut them.
struct Yield {
  codec::ByteVec data;
  friend bool operator==(const Yield&, const Yield&) = default;
};
constexpr auto schema_of(codec::Tag<Yield>) {
  return codec::message<Yield>("ze_rpc::ops::vm::logs_stream::Yield", codec::field<0>("data", &Yield::data));
}
struct Success {
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::empty_message<Success>("ze_rpc::ops::vm::logs_stream::Success");
}
}  // namespace logs_stream

namespace spawn {
struct Request : ExecFields {};
constexpr auto schema_of(codec::Tag<Request>) { return exec_schema<Request>("ze_rpc::ops::vm::spawn::Request"); }
struct Success {
  std::uint32_t pid = 0;  // the guest process id of the started command
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::spawn::Success", codec::field<0>("pid", &Success::pid));
}
}  // namespace spawn

namespace connect_token {
// Asks for the audience of the session about to be opened.
struct Request {
  codec::Uuid vm_id{};
  ConnectAudience audience;
  ConnectTokenKind kind = ConnectTokenKind::standard;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::connect_token::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("audience", &Request::audience),
                                 codec::field<2>("kind", &Request::kind));
}
// What a direct connection to the machine's agent needs. The client refuses
// to connect while the fingerprint is absent or `bid` is 0.
struct Success {
  std::string endpoint;
  std::string jwt;  // presented to the agent as a bearer token
  std::optional<codec::Bytes32> cert_fingerprint_sha256;
  std::int64_t expires_at_ms = 0;
  std::uint32_t bid = 0;  // the agent's routing id; 0 while not routable
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::connect_token::Success",
                                 codec::field<0>("endpoint", &Success::endpoint),
                                 codec::field<1>("jwt", &Success::jwt),
                                 codec::field<2>("cert_fingerprint_sha256", &Success::cert_fingerprint_sha256),
                                 codec::field<3>("expires_at_ms", &Success::expires_at_ms),
                                 codec::field<4>("bid", &Success::bid));
}
}  // namespace connect_token

namespace shell {
struct Request {
  session::shell::Request plan;  // the session the caller asks for
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::shell::Request", codec::field<0>("plan", &Request::plan));
}
// The session request as the platform resolved it; the client opens the
// session with it.
struct Success {
  ShellPlan plan;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::shell::Success", codec::field<0>("plan", &Success::plan));
}
}  // namespace shell

namespace fs::list {
struct Request {
  codec::Uuid vm_id{};
  codec::PathBytes path;  // the guest directory
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::fs::list::Request", codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("path", &Request::path));
}
struct Success {
  std::vector<Entry> entries;  // the directory's direct children
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::list::Success",
                                 codec::field<0>("entries", &Success::entries));
}
}  // namespace fs::list

namespace fs::read_bytes {
struct Request : ReadFields {};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::fs::read_bytes::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("path", &Request::path),
                                 codec::field<2>("offset", &Request::offset),
                                 codec::field<3>("length", &Request::length));
}
// The two reads share one layout: how many file bytes were sent on the byte
// lane, which the reader checks against what arrived.
struct Success {
  std::uint64_t bytes_read = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::read_bytes::Success",
                                 codec::field<0>("bytes_read", &Success::bytes_read));
}
}  // namespace fs::read_bytes

namespace fs::read_stream {
inline constexpr std::uint32_t kChunkSize = 1048576;  // the chunk size the client always asks for
struct Request : ReadFields {
  std::uint32_t chunk_size = kChunkSize;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::fs::read_stream::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("path", &Request::path),
                                 codec::field<2>("offset", &Request::offset),
                                 codec::field<3>("length", &Request::length),
                                 codec::field<4>("chunk_size", &Request::chunk_size));
}
struct Success {
  std::uint64_t bytes_read = 0;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::fs::read_stream::Success",
                                 codec::field<0>("bytes_read", &Success::bytes_read));
}
}  // namespace fs::read_stream

namespace secrets::set {
struct Request {
  codec::Uuid vm_id{};
  std::string key;
  std::string value;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::secrets::set::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("key", &Request::key),
                                 codec::field<2>("value", &Request::value));
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::vm::secrets::set::Success");
}
}  // namespace secrets::set

namespace secrets::delete_ {
struct Request {
  codec::Uuid vm_id{};
  std::string key;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::secrets::delete::Request",
                                 codec::field<0>("vm_id", &Request::vm_id), codec::field<1>("key", &Request::key));
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::vm::secrets::delete::Success");
}
}  // namespace secrets::delete_

namespace vcs::migrate {
// An absent `target_node` lets the scheduler pick.
struct Request {
  codec::Uuid vm_id{};
  std::optional<std::string> target_node;
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::vcs::migrate::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("target_node", &Request::target_node));
}
// `phase` is the attempt's starting phase, never a terminal one.
struct Success {
  codec::Uuid migration_id{};
  MigrationPhase phase = MigrationPhase::planning;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::vcs::migrate::Success",
                                 codec::field<0>("migration_id", &Success::migration_id),
                                 codec::field<1>("phase", &Success::phase));
}
}  // namespace vcs::migrate

namespace vcs::cancel_migration {
struct Request {
  codec::Uuid migration_id{};  // the migration's id, not the machine's
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::ops::vm::vcs::cancel_migration::Request",
                                 codec::field<0>("migration_id", &Request::migration_id));
}
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::vm::vcs::cancel_migration::Success");
}
}  // namespace vcs::cancel_migration

}  // namespace ze::rpc::ops::vm
