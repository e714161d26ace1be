// Replies of the machine operations ("vm.get", "vm.list", "vm.logs", ...).
//
// Eight operations answer with the machine alone; each keeps its own type so
// that a failed decode names the operation's own reply type. Plain values,
// decoded by the client only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/machine.h"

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

namespace get {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) { return vm_reply_schema<Success>("ze_rpc::ops::vm::get::Success"); }
}  // namespace get
namespace get_by_name {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::get_by_name::Success");
}
}  // namespace get_by_name
namespace set_internet {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::set_internet::Success");
}
}  // namespace set_internet
namespace stop {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) { return vm_reply_schema<Success>("ze_rpc::ops::vm::stop::Success"); }
}  // namespace stop
namespace start {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) { return vm_reply_schema<Success>("ze_rpc::ops::vm::start::Success"); }
}  // namespace start
namespace rename {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::rename::Success");
}
}  // namespace rename
namespace restart {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::restart::Success");
}
}  // namespace restart
namespace vcs::restore {
struct Success : VmReply {};
constexpr auto schema_of(codec::Tag<Success>) {
  return vm_reply_schema<Success>("ze_rpc::ops::vm::vcs::restore::Success");
}
}  // namespace vcs::restore

namespace list {
struct Success {
  std::vector<Vm> vms;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::list::Success", codec::field<0>("vms", &Success::vms));
}
}  // namespace list

namespace logs {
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

namespace apply_groups {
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

namespace startup_info {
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
struct Success {
  RuntimeStatusObservation runtime;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::runtime_status::Success",
                                 codec::field<0>("runtime", &Success::runtime));
}
}  // namespace runtime_status

namespace metrics {
// Absent while the machine has produced no sample.
struct Success {
  std::optional<Metrics> metrics;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::metrics::Success", codec::field<0>("metrics", &Success::metrics));
}
}  // namespace metrics

namespace list_metrics {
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
struct Success {
  std::vector<LocalVmEndpoint> endpoints;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::list_local_endpoints::Success",
                                 codec::field<0>("endpoints", &Success::endpoints));
}
}  // namespace list_local_endpoints

namespace snapshot {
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

namespace spawn {
struct Success {
  std::uint32_t pid = 0;  // the guest process id of the started command
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::spawn::Success", codec::field<0>("pid", &Success::pid));
}
}  // namespace spawn

namespace reload {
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

namespace build_commit {
// The machine a create made. `deduplicated`: the platform replayed an
// earlier create that carried the same idempotency key.
struct Success {
  Vm vm;
  std::optional<std::string> trace_url;
  std::vector<std::string> attached_secrets;  // absent reads as empty
  Readiness readiness;                        // absent reads as NotRequested
  bool deduplicated = false;                  // absent reads as false
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::build_commit::Success", codec::field<0>("vm", &Success::vm),
                                 codec::field<1>("trace_url", &Success::trace_url),
                                 codec::defaulted<2>("attached_secrets", &Success::attached_secrets),
                                 codec::defaulted<3>("readiness", &Success::readiness),
                                 codec::defaulted<4>("deduplicated", &Success::deduplicated));
}
}  // namespace build_commit

namespace system_ready {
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

namespace connect_token {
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

}  // namespace ze::rpc::ops::vm
