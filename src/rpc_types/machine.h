// Machine records as the platform describes them: the machine itself, its
// status and failure kind, where its system came from, its log lines, start-up
// timings, resource samples, reachable addresses, readiness and runtime
// observation.
//
// The platform writes these and the client only reads them; encoders exist
// for round trips in tests and the simulator. Plain values: safe to copy and
// move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/region.h"
#include "rpc_types/volumes.h"
#include "vmm_runtime_types/runtime_status.h"

namespace ze::rpc {

// Why a machine process failed. Open: an index the client does not know is
// kept, never an error.
enum class FailureKind : std::uint32_t {
  sigkill = 0,
  oom = 1,
  timeout = 2,
  rpc_error = 3,
  io = 4,
  network = 5,
  config = 6,
  other = 7,
  unavailable = 8,
  connection_refused = 9,
  invalid = 10,
};
constexpr auto schema_of(codec::Tag<FailureKind>) {
  using enum FailureKind;
  return codec::unit_enum<FailureKind>(
      "ze_rpc::FailureKind", codec::kOpen, codec::unit<sigkill>("Sigkill"), codec::unit<oom>("Oom"),
      codec::unit<timeout>("Timeout"), codec::unit<rpc_error>("RpcError"), codec::unit<io>("Io"),
      codec::unit<network>("Network"), codec::unit<config>("Config"), codec::unit<other>("Other"),
      codec::unit<unavailable>("Unavailable"), codec::unit<connection_refused>("ConnectionRefused"),
      codec::unit<invalid>("Invalid"));
}

namespace vm {

// A machine's lifecycle status. Strict, and sparse on the wire: only 2, 8
// and 9 exist, so an index such as 0 fails the whole record that holds it.
enum class Status : std::uint32_t { running = 2, stopped = 8, failed = 9 };
constexpr auto schema_of(codec::Tag<Status>) {
  return codec::unit_enum<Status>("ze_rpc::vm::Status", codec::kStrict, codec::unit<Status::running>("Running"),
                                  codec::unit<Status::stopped>("Stopped"), codec::unit<Status::failed>("Failed"));
}

// One of a machine's four log captures. Index 1 is an older name for the
// workload capture: read, never sent.
enum class LogStream : std::uint32_t { kernel = 0, legacy_workload = 1, platform = 2, workload = 3, diagnostic = 4 };
constexpr auto schema_of(codec::Tag<LogStream>) {
  using enum LogStream;
  return codec::unit_enum<LogStream>("ze_rpc::vm::LogStream", codec::kStrict, codec::unit<kernel>("Kernel"),
                                     codec::unit<legacy_workload>("LegacyWorkload"),
                                     codec::unit<platform>("Platform"), codec::unit<workload>("Workload"),
                                     codec::unit<diagnostic>("Diagnostic"));
}

}  // namespace vm

using VmStatus = vm::Status;
using VmLogStream = vm::LogStream;

// The revision a system was built from. `committer_date` is in Unix epoch
// seconds, not milliseconds.
struct SourceProvenance {
  std::string rev;
  std::int64_t committer_date = 0;
  bool dirty = false;
  friend bool operator==(const SourceProvenance&, const SourceProvenance&) = default;
};
constexpr auto schema_of(codec::Tag<SourceProvenance>) {
  return codec::message<SourceProvenance>("ze_rpc::SourceProvenance",
                                          codec::field<0>("rev", &SourceProvenance::rev),
                                          codec::field<1>("committer_date", &SourceProvenance::committer_date),
                                          codec::field<2>("dirty", &SourceProvenance::dirty));
}

struct VmSource {
  std::string system_path;
  std::optional<std::string> attr;
  std::optional<SourceProvenance> provenance;
  friend bool operator==(const VmSource&, const VmSource&) = default;
};
constexpr auto schema_of(codec::Tag<VmSource>) {
  return codec::message<VmSource>("ze_rpc::VmSource", codec::field<0>("system_path", &VmSource::system_path),
                                  codec::field<1>("attr", &VmSource::attr),
                                  codec::field<2>("provenance", &VmSource::provenance));
}

// A machine as the platform holds it. Times are Unix epoch milliseconds.
// Slots 10 to 13 and 20 belong to no field and are never read.
struct Vm {
  codec::Uuid id{};
  std::string name;
  std::string image;
  VmStatus status = VmStatus::running;
  std::string ipv6;
  std::optional<std::string> ipv4;
  std::optional<std::string> subdomain;
  std::uint32_t memory_mib = 0;
  std::uint32_t cpu_cores = 0;
  bool ephemeral = false;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> stopped_at;
  std::optional<std::string> failure_reason;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<Region> region;
  codec::Uuid owner_id{};
  std::uint64_t disk_bytes_used = 0;
  bool internet_ingress = true;  // absent reads as true
  bool internet_egress = true;   // absent reads as true
  std::optional<FailureKind> failure_kind;
  std::optional<std::string> node_hostname;
  std::optional<std::string> owner_username;
  VolumeBackend volume_backend{};  // absent reads as wire index 0
  std::optional<VmSource> source;
  friend bool operator==(const Vm&, const Vm&) = default;
};
constexpr auto schema_of(codec::Tag<Vm>) {
  return codec::message<Vm>(
      "ze_rpc::Vm", codec::field<0>("id", &Vm::id), codec::field<1>("name", &Vm::name),
      codec::field<2>("image", &Vm::image), codec::field<3>("status", &Vm::status), codec::field<4>("ipv6", &Vm::ipv6),
      codec::field<5>("ipv4", &Vm::ipv4), codec::field<6>("subdomain", &Vm::subdomain),
      codec::field<7>("memory_mib", &Vm::memory_mib), codec::field<8>("cpu_cores", &Vm::cpu_cores),
      codec::field<9>("ephemeral", &Vm::ephemeral), codec::field<14>("started_at", &Vm::started_at),
      codec::field<15>("stopped_at", &Vm::stopped_at), codec::field<16>("failure_reason", &Vm::failure_reason),
      codec::field<17>("created_at", &Vm::created_at), codec::field<18>("updated_at", &Vm::updated_at),
      codec::field<19>("region", &Vm::region), codec::field<21>("owner_id", &Vm::owner_id),
      codec::field<22>("disk_bytes_used", &Vm::disk_bytes_used),
      codec::defaulted<23>("internet_ingress", &Vm::internet_ingress, true),
      codec::defaulted<24>("internet_egress", &Vm::internet_egress, true),
      codec::field<25>("failure_kind", &Vm::failure_kind), codec::field<26>("node_hostname", &Vm::node_hostname),
      codec::field<27>("owner_username", &Vm::owner_username),
      codec::defaulted<28>("volume_backend", &Vm::volume_backend), codec::field<29>("source", &Vm::source));
}

namespace subscribe {

// One item of a machine's status subscription: the current state, not a
// transition (the server drops consecutive duplicates).
struct VmStatusEvent {
  codec::Uuid vm_id{};
  VmStatus status = VmStatus::running;
  std::int64_t timestamp = 0;
  friend bool operator==(const VmStatusEvent&, const VmStatusEvent&) = default;
};
constexpr auto schema_of(codec::Tag<VmStatusEvent>) {
  return codec::message<VmStatusEvent>("ze_rpc::subscribe::VmStatusEvent",
                                       codec::field<0>("vm_id", &VmStatusEvent::vm_id),
                                       codec::field<1>("status", &VmStatusEvent::status),
                                       codec::field<2>("timestamp", &VmStatusEvent::timestamp));
}

}  // namespace subscribe

struct LogEntry {
  std::int64_t timestamp = 0;
  codec::Uuid vm_id{};
  VmLogStream stream = VmLogStream::kernel;
  std::string message;
  std::optional<std::uint64_t> position;  // opaque to the client
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};
constexpr auto schema_of(codec::Tag<LogEntry>) {
  return codec::message<LogEntry>("ze_rpc::LogEntry", codec::field<0>("timestamp", &LogEntry::timestamp),
                                  codec::field<1>("vm_id", &LogEntry::vm_id),
                                  codec::field<2>("stream", &LogEntry::stream),
                                  codec::field<3>("message", &LogEntry::message),
                                  codec::field<4>("position", &LogEntry::position));
}

// How a create's wait for the booted guest ended.
namespace readiness {
struct NotRequested {
  friend bool operator==(const NotRequested&, const NotRequested&) = default;
};
struct Ready {
  std::string at_rfc3339;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct NotReady {
  std::uint64_t waited_ms = 0;
  std::optional<std::string> detail;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
}  // namespace readiness

struct Readiness : std::variant<readiness::NotRequested, readiness::Ready, readiness::NotReady> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<Readiness>) {
  using namespace readiness;
  return codec::enumeration<Readiness>(
      "ze_rpc::Readiness", codec::kStrict, codec::variant<0, NotRequested>("NotRequested"),
      codec::variant<1, Ready>("Ready", codec::field<0>("at_rfc3339", &Ready::at_rfc3339)),
      codec::variant<2, NotReady>("NotReady", codec::field<0>("waited_ms", &NotReady::waited_ms),
                                  codec::field<1>("detail", &NotReady::detail)));
}

enum class StartupMode : std::uint32_t { full_boot = 0, golden_restore = 1, fork_restore = 2 };
constexpr auto schema_of(codec::Tag<StartupMode>) {
  using enum StartupMode;
  return codec::unit_enum<StartupMode>("ze_rpc::StartupMode", codec::kStrict, codec::unit<full_boot>("FullBoot"),
                                       codec::unit<golden_restore>("GoldenRestore"),
                                       codec::unit<fork_restore>("ForkRestore"));
}

// Milliseconds per stage of a start; a stage that did not run is absent,
// not 0. Slot 1 belongs to no field.
struct StartupStages {
  std::optional<std::uint64_t> rootfs_prepare_ms;
  std::optional<std::uint64_t> boot_ms;
  std::optional<std::uint64_t> golden_template_ms;
  std::optional<std::uint64_t> create_tap_ms;
  std::optional<std::uint64_t> spawn_vmm_ms;
  std::optional<std::uint64_t> vsock_wait_ms;
  std::optional<std::uint64_t> guest_ready_ms;
  friend bool operator==(const StartupStages&, const StartupStages&) = default;
};
constexpr auto schema_of(codec::Tag<StartupStages>) {
  using S = StartupStages;
  return codec::message<S>("ze_rpc::StartupStages", codec::field<0>("rootfs_prepare_ms", &S::rootfs_prepare_ms),
                           codec::field<2>("boot_ms", &S::boot_ms),
                           codec::field<3>("golden_template_ms", &S::golden_template_ms),
                           codec::field<4>("create_tap_ms", &S::create_tap_ms),
                           codec::field<5>("spawn_vmm_ms", &S::spawn_vmm_ms),
                           codec::field<6>("vsock_wait_ms", &S::vsock_wait_ms),
                           codec::field<7>("guest_ready_ms", &S::guest_ready_ms));
}

struct StartupInfo {
  StartupMode mode = StartupMode::full_boot;
  std::uint64_t total_ms = 0;
  std::optional<StartupStages> stages;
  friend bool operator==(const StartupInfo&, const StartupInfo&) = default;
};
constexpr auto schema_of(codec::Tag<StartupInfo>) {
  return codec::message<StartupInfo>("ze_rpc::StartupInfo", codec::field<0>("mode", &StartupInfo::mode),
                                     codec::field<1>("total_ms", &StartupInfo::total_ms),
                                     codec::field<2>("stages", &StartupInfo::stages));
}

// One resource sample of one machine; counters are cumulative since boot and
// `cpu_percent` is normalised to the allocated cores.
struct Metrics {
  codec::Uuid vm_id{};
  double cpu_percent = 0;
  double memory_percent = 0;
  std::uint64_t network_rx_bytes = 0;
  std::uint64_t network_tx_bytes = 0;
  std::uint64_t uptime_secs = 0;
  std::int64_t collected_at = 0;
  std::int64_t memory_bytes = 0;
  std::int64_t memory_limit_bytes = 0;
  std::int64_t io_read_bytes = 0;
  std::int64_t io_write_bytes = 0;
  friend bool operator==(const Metrics&, const Metrics&) = default;
};
constexpr auto schema_of(codec::Tag<Metrics>) {
  using M = Metrics;
  return codec::message<M>(
      "ze_rpc::Metrics", codec::field<0>("vm_id", &M::vm_id), codec::field<1>("cpu_percent", &M::cpu_percent),
      codec::field<2>("memory_percent", &M::memory_percent), codec::field<3>("network_rx_bytes", &M::network_rx_bytes),
      codec::field<4>("network_tx_bytes", &M::network_tx_bytes), codec::field<5>("uptime_secs", &M::uptime_secs),
      codec::field<6>("collected_at", &M::collected_at), codec::field<7>("memory_bytes", &M::memory_bytes),
      codec::field<8>("memory_limit_bytes", &M::memory_limit_bytes),
      codec::field<9>("io_read_bytes", &M::io_read_bytes), codec::field<10>("io_write_bytes", &M::io_write_bytes));
}

// One machine's usage as per-second rates over its two latest samples.
struct UsageSnapshot {
  codec::Uuid vm_id{};
  std::int64_t collected_at = 0;
  double cpu_percent = 0;
  std::int64_t memory_bytes = 0;
  std::int64_t memory_limit_bytes = 0;
  double io_read_bytes_per_sec = 0;
  double io_write_bytes_per_sec = 0;
  double net_rx_bytes_per_sec = 0;
  double net_tx_bytes_per_sec = 0;
  friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};
constexpr auto schema_of(codec::Tag<UsageSnapshot>) {
  using U = UsageSnapshot;
  return codec::message<U>(
      "ze_rpc::UsageSnapshot", codec::field<0>("vm_id", &U::vm_id), codec::field<1>("collected_at", &U::collected_at),
      codec::field<2>("cpu_percent", &U::cpu_percent), codec::field<3>("memory_bytes", &U::memory_bytes),
      codec::field<4>("memory_limit_bytes", &U::memory_limit_bytes),
      codec::field<5>("io_read_bytes_per_sec", &U::io_read_bytes_per_sec),
      codec::field<6>("io_write_bytes_per_sec", &U::io_write_bytes_per_sec),
      codec::field<7>("net_rx_bytes_per_sec", &U::net_rx_bytes_per_sec),
      codec::field<8>("net_tx_bytes_per_sec", &U::net_tx_bytes_per_sec));
}

// A machine address reachable straight from the caller's network.
struct LocalVmEndpoint {
  codec::Uuid vm_uid{};
  std::string ipv6_addr;
  std::optional<std::string> ipv4_vip;
  friend bool operator==(const LocalVmEndpoint&, const LocalVmEndpoint&) = default;
};
constexpr auto schema_of(codec::Tag<LocalVmEndpoint>) {
  return codec::message<LocalVmEndpoint>("ze_rpc::LocalVmEndpoint",
                                         codec::field<0>("vm_uid", &LocalVmEndpoint::vm_uid),
                                         codec::field<1>("ipv6_addr", &LocalVmEndpoint::ipv6_addr),
                                         codec::field<2>("ipv4_vip", &LocalVmEndpoint::ipv4_vip));
}

enum class SystemNotReadyReason : std::uint32_t { vm_not_running = 0, guest_not_ready = 1 };
constexpr auto schema_of(codec::Tag<SystemNotReadyReason>) {
  return codec::unit_enum<SystemNotReadyReason>("ze_rpc::SystemNotReadyReason", codec::kStrict,
                                                codec::unit<SystemNotReadyReason::vm_not_running>("VmNotRunning"),
                                                codec::unit<SystemNotReadyReason::guest_not_ready>("GuestNotReady"));
}

// Why the host has no runtime to report; a stopped machine has none, which
// is not a fault.
enum class RuntimeStatusAbsenceReason : std::uint32_t { not_tracked_by_node_agent = 0, not_tracked_by_vmm = 1 };
constexpr auto schema_of(codec::Tag<RuntimeStatusAbsenceReason>) {
  using enum RuntimeStatusAbsenceReason;
  return codec::unit_enum<RuntimeStatusAbsenceReason>(
      "ze_rpc::RuntimeStatusAbsenceReason", codec::kStrict,
      codec::unit<not_tracked_by_node_agent>("NotTrackedByNodeAgent"),
      codec::unit<not_tracked_by_vmm>("NotTrackedByVmm"));
}

namespace runtime_observation {
struct Present {
  vmm_runtime_types::VmRuntimeStatus runtime;
  friend bool operator==(const Present&, const Present&) = default;
};
struct Absent {
  RuntimeStatusAbsenceReason reason = RuntimeStatusAbsenceReason::not_tracked_by_node_agent;
  friend bool operator==(const Absent&, const Absent&) = default;
};
}  // namespace runtime_observation

struct RuntimeStatusObservation : std::variant<runtime_observation::Present, runtime_observation::Absent> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<RuntimeStatusObservation>) {
  using namespace runtime_observation;
  return codec::enumeration<RuntimeStatusObservation>(
      "ze_rpc::RuntimeStatusObservation", codec::kStrict,
      codec::variant<0, Present>("Present", codec::field<0>("runtime", &Present::runtime)),
      codec::variant<1, Absent>("Absent", codec::field<0>("reason", &Absent::reason)));
}

// The texts callers see for these values ("running", "full_boot", ...).
// The workload capture reads "workload" whichever of its two indices it has.
std::string_view client_text(VmStatus status);
std::string_view client_text(VmLogStream stream);
std::string_view client_text(const Readiness& readiness);
std::string_view client_text(StartupMode mode);
std::string_view client_text(RuntimeStatusAbsenceReason reason);

}  // namespace ze::rpc
