// Machine records and the replies of the machine operations, written from
// their wire descriptions.
#include "rpc_types/declared_names.h"

namespace ze::rpc::testing {

// Lists, as plain text, the expected wire shape of the machine record, the types nested in it, and
// the replies of the machine operations. The layout test parses this string into rows grouped by
// full type name, merges them with the error, request and create tables, and compares the result
// with the registry filled from the declared types. A nested type is named in a field's type
// column and gets its own block, so its rows are written once however many replies carry it.
// Nothing here is derived from the declarations, which is what lets a changed declaration show up
// as a difference.
const std::string_view kMachineLayout = R"(
ze_rpc::Vm | struct Vm fields
ze_rpc::Vm | id 0 uuid required
ze_rpc::Vm | name 1 string required
ze_rpc::Vm | image 2 string required
ze_rpc::Vm | status 3 ze_rpc::vm::Status required
ze_rpc::Vm | ipv6 4 string required
ze_rpc::Vm | ipv4 5 string optional
ze_rpc::Vm | subdomain 6 string optional
ze_rpc::Vm | memory_mib 7 u32 required
ze_rpc::Vm | cpu_cores 8 u32 required
ze_rpc::Vm | ephemeral 9 bool required
ze_rpc::Vm | started_at 14 i64 optional
ze_rpc::Vm | stopped_at 15 i64 optional
ze_rpc::Vm | failure_reason 16 string optional
ze_rpc::Vm | created_at 17 i64 required
ze_rpc::Vm | updated_at 18 i64 required
ze_rpc::Vm | region 19 ze_rpc::Region optional
ze_rpc::Vm | owner_id 21 uuid required
ze_rpc::Vm | disk_bytes_used 22 u64 required
ze_rpc::Vm | internet_ingress 23 bool default=true
ze_rpc::Vm | internet_egress 24 bool default=true
ze_rpc::Vm | failure_kind 25 ze_rpc::FailureKind optional
ze_rpc::Vm | node_hostname 26 string optional
ze_rpc::Vm | owner_username 27 string optional
ze_rpc::Vm | volume_backend 28 ze_rpc::VolumeBackend default=Local
ze_rpc::Vm | source 29 ze_rpc::VmSource optional

ze_rpc::vm::Status | enum Status strict
ze_rpc::vm::Status | variant Running 2
ze_rpc::vm::Status | variant Stopped 8
ze_rpc::vm::Status | variant Failed 9

ze_rpc::FailureKind | enum FailureKind open
ze_rpc::FailureKind | variant Sigkill 0
ze_rpc::FailureKind | variant Oom 1
ze_rpc::FailureKind | variant Timeout 2
ze_rpc::FailureKind | variant RpcError 3
ze_rpc::FailureKind | variant Io 4
ze_rpc::FailureKind | variant Network 5
ze_rpc::FailureKind | variant Config 6
ze_rpc::FailureKind | variant Other 7
ze_rpc::FailureKind | variant Unavailable 8
ze_rpc::FailureKind | variant ConnectionRefused 9
ze_rpc::FailureKind | variant Invalid 10

ze_rpc::VmSource | struct VmSource fields
ze_rpc::VmSource | system_path 0 string required
ze_rpc::VmSource | attr 1 string optional
ze_rpc::VmSource | provenance 2 ze_rpc::SourceProvenance optional

ze_rpc::SourceProvenance | struct SourceProvenance fields
ze_rpc::SourceProvenance | rev 0 string required
ze_rpc::SourceProvenance | committer_date 1 i64 required
ze_rpc::SourceProvenance | dirty 2 bool required

ze_rpc::subscribe::VmStatusEvent | struct VmStatusEvent fields
ze_rpc::subscribe::VmStatusEvent | vm_id 0 uuid required
ze_rpc::subscribe::VmStatusEvent | status 1 ze_rpc::vm::Status required
ze_rpc::subscribe::VmStatusEvent | timestamp 2 i64 required

ze_rpc::LogEntry | struct LogEntry fields
ze_rpc::LogEntry | timestamp 0 i64 required
ze_rpc::LogEntry | vm_id 1 uuid required
ze_rpc::LogEntry | stream 2 ze_rpc::vm::LogStream required
ze_rpc::LogEntry | message 3 string required
ze_rpc::LogEntry | position 4 u64 optional

ze_rpc::vm::LogStream | enum LogStream strict
ze_rpc::vm::LogStream | variant Kernel 0
ze_rpc::vm::LogStream | variant LegacyWorkload 1
ze_rpc::vm::LogStream | variant Platform 2
ze_rpc::vm::LogStream | variant Workload 3
ze_rpc::vm::LogStream | variant Diagnostic 4

ze_rpc::Readiness | enum Readiness strict
ze_rpc::Readiness | variant NotRequested 0
ze_rpc::Readiness | variant Ready 1
ze_rpc::Readiness | Ready.at_rfc3339 0 string required
ze_rpc::Readiness | variant NotReady 2
ze_rpc::Readiness | NotReady.waited_ms 0 u64 required
ze_rpc::Readiness | NotReady.detail 1 string optional

ze_rpc::StartupInfo | struct StartupInfo fields
ze_rpc::StartupInfo | mode 0 ze_rpc::StartupMode required
ze_rpc::StartupInfo | total_ms 1 u64 required
ze_rpc::StartupInfo | stages 2 ze_rpc::StartupStages optional

ze_rpc::StartupStages | struct StartupStages fields
ze_rpc::StartupStages | rootfs_prepare_ms 0 u64 optional
ze_rpc::StartupStages | boot_ms 2 u64 optional
ze_rpc::StartupStages | golden_template_ms 3 u64 optional
ze_rpc::StartupStages | create_tap_ms 4 u64 optional
ze_rpc::StartupStages | spawn_vmm_ms 5 u64 optional
ze_rpc::StartupStages | vsock_wait_ms 6 u64 optional
ze_rpc::StartupStages | guest_ready_ms 7 u64 optional

ze_rpc::StartupMode | enum StartupMode strict
ze_rpc::StartupMode | variant FullBoot 0
ze_rpc::StartupMode | variant GoldenRestore 1
ze_rpc::StartupMode | variant ForkRestore 2

ze_rpc::Metrics | struct Metrics fields
ze_rpc::Metrics | vm_id 0 uuid required
ze_rpc::Metrics | cpu_percent 1 f64 required
ze_rpc::Metrics | memory_percent 2 f64 required
ze_rpc::Metrics | network_rx_bytes 3 u64 required
ze_rpc::Metrics | network_tx_bytes 4 u64 required
ze_rpc::Metrics | uptime_secs 5 u64 required
ze_rpc::Metrics | collected_at 6 i64 required
ze_rpc::Metrics | memory_bytes 7 i64 required
ze_rpc::Metrics | memory_limit_bytes 8 i64 required
ze_rpc::Metrics | io_read_bytes 9 i64 required
ze_rpc::Metrics | io_write_bytes 10 i64 required

ze_rpc::UsageSnapshot | struct UsageSnapshot fields
ze_rpc::UsageSnapshot | vm_id 0 uuid required
ze_rpc::UsageSnapshot | collected_at 1 i64 required
ze_rpc::UsageSnapshot | cpu_percent 2 f64 required
ze_rpc::UsageSnapshot | memory_bytes 3 i64 required
ze_rpc::UsageSnapshot | memory_limit_bytes 4 i64 required
ze_rpc::UsageSnapshot | io_read_bytes_per_sec 5 f64 required
ze_rpc::UsageSnapshot | io_write_bytes_per_sec 6 f64 required
ze_rpc::UsageSnapshot | net_rx_bytes_per_sec 7 f64 required
ze_rpc::UsageSnapshot | net_tx_bytes_per_sec 8 f64 required

ze_rpc::LocalVmEndpoint | struct LocalVmEndpoint fields
ze_rpc::LocalVmEndpoint | vm_uid 0 uuid required
ze_rpc::LocalVmEndpoint | ipv6_addr 1 string required
ze_rpc::LocalVmEndpoint | ipv4_vip 2 string optional

ze_rpc::ops::vm::system_ready::Success | enum Success strict
ze_rpc::ops::vm::system_ready::Success | variant Ready 0
ze_rpc::ops::vm::system_ready::Success | Ready.at_rfc3339 0 string required
ze_rpc::ops::vm::system_ready::Success | variant NotReady 1
ze_rpc::ops::vm::system_ready::Success | NotReady.reason 0 ze_rpc::SystemNotReadyReason required
ze_rpc::ops::vm::system_ready::Success | NotReady.waited_ms 1 u64 default=0
ze_rpc::ops::vm::system_ready::Success | NotReady.detail 2 string optional

ze_rpc::SystemNotReadyReason | enum SystemNotReadyReason strict
ze_rpc::SystemNotReadyReason | variant VmNotRunning 0
ze_rpc::SystemNotReadyReason | variant GuestNotReady 1

ze_rpc::RuntimeStatusObservation | enum RuntimeStatusObservation strict
ze_rpc::RuntimeStatusObservation | variant Present 0
ze_rpc::RuntimeStatusObservation | Present.runtime 0 vmm_runtime_types::VmRuntimeStatus required
ze_rpc::RuntimeStatusObservation | variant Absent 1
ze_rpc::RuntimeStatusObservation | Absent.reason 0 ze_rpc::RuntimeStatusAbsenceReason required

ze_rpc::RuntimeStatusAbsenceReason | enum RuntimeStatusAbsenceReason strict
ze_rpc::RuntimeStatusAbsenceReason | variant NotTrackedByNodeAgent 0
ze_rpc::RuntimeStatusAbsenceReason | variant NotTrackedByVmm 1

# The eight replies that carry the machine alone.
ze_rpc::ops::vm::get::Success | struct Success fields
ze_rpc::ops::vm::get::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::get_by_name::Success | struct Success fields
ze_rpc::ops::vm::get_by_name::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::set_internet::Success | struct Success fields
ze_rpc::ops::vm::set_internet::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::stop::Success | struct Success fields
ze_rpc::ops::vm::stop::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::start::Success | struct Success fields
ze_rpc::ops::vm::start::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::rename::Success | struct Success fields
ze_rpc::ops::vm::rename::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::restart::Success | struct Success fields
ze_rpc::ops::vm::restart::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::vcs::restore::Success | struct Success fields
ze_rpc::ops::vm::vcs::restore::Success | vm 0 ze_rpc::Vm required

ze_rpc::ops::vm::list::Success | struct Success fields
ze_rpc::ops::vm::list::Success | vms 0 list<ze_rpc::Vm> required
ze_rpc::ops::vm::logs::Success | struct Success fields
ze_rpc::ops::vm::logs::Success | entries 0 list<ze_rpc::LogEntry> required
ze_rpc::ops::vm::logs_stream::Yield | struct Yield fields
ze_rpc::ops::vm::logs_stream::Yield | data 0 bytes required
ze_rpc::ops::vm::logs_stream::Success | struct Success empty
ze_rpc::ops::vm::apply_groups::Success | struct Success fields
ze_rpc::ops::vm::apply_groups::Success | added 0 list<string> required
ze_rpc::ops::vm::apply_groups::Success | removed 1 list<string> required
ze_rpc::ops::vm::startup_info::Success | struct Success fields
ze_rpc::ops::vm::startup_info::Success | startup_info 0 ze_rpc::StartupInfo optional
ze_rpc::ops::vm::runtime_status::Success | struct Success fields
ze_rpc::ops::vm::runtime_status::Success | runtime 0 ze_rpc::RuntimeStatusObservation required
ze_rpc::ops::vm::metrics::Success | struct Success fields
ze_rpc::ops::vm::metrics::Success | metrics 0 ze_rpc::Metrics optional
ze_rpc::ops::vm::list_metrics::Success | struct Success fields
ze_rpc::ops::vm::list_metrics::Success | snapshots 0 list<ze_rpc::UsageSnapshot> required
ze_rpc::ops::vm::list_local_endpoints::Success | struct Success fields
ze_rpc::ops::vm::list_local_endpoints::Success | endpoints 0 list<ze_rpc::LocalVmEndpoint> required
ze_rpc::ops::vm::snapshot::Success | struct Success fields
ze_rpc::ops::vm::snapshot::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::snapshot::Success | snapshot_id 1 uuid required
ze_rpc::ops::vm::spawn::Success | struct Success fields
ze_rpc::ops::vm::spawn::Success | pid 0 u32 required
ze_rpc::ops::vm::reload::Success | struct Success fields
ze_rpc::ops::vm::reload::Success | ze_vm_guest_pid 0 i32 optional
ze_rpc::ops::vm::reload::Success | ze_console_pid 1 i32 optional
ze_rpc::ops::vm::reload::Success | ze_agent_pid 2 i32 optional
ze_rpc::ops::vm::build_commit::Success | struct Success fields
ze_rpc::ops::vm::build_commit::Success | vm 0 ze_rpc::Vm required
ze_rpc::ops::vm::build_commit::Success | trace_url 1 string optional
ze_rpc::ops::vm::build_commit::Success | attached_secrets 2 list<string> default=[]
ze_rpc::ops::vm::build_commit::Success | readiness 3 ze_rpc::Readiness default=NotRequested
ze_rpc::ops::vm::build_commit::Success | deduplicated 4 bool default=false
ze_rpc::ops::vm::connect_token::Success | struct Success fields
ze_rpc::ops::vm::connect_token::Success | endpoint 0 string required
ze_rpc::ops::vm::connect_token::Success | jwt 1 string required
ze_rpc::ops::vm::connect_token::Success | cert_fingerprint_sha256 2 bytes32 optional
ze_rpc::ops::vm::connect_token::Success | expires_at_ms 3 i64 required
ze_rpc::ops::vm::connect_token::Success | bid 4 u32 required
)";

}  // namespace ze::rpc::testing
