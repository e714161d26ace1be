// Every declared message type, in one list: the schema dump describes each
// of them, and a test checks that no declaration is missing from it.
//
// Heavy: it includes every message type.
#pragma once

#include <cstddef>

#include "rpc_types/account.h"
#include "rpc_types/billing.h"
#include "rpc_types/build_stream.h"
#include "rpc_types/env_var.h"
#include "rpc_types/error.h"
#include "rpc_types/groups.h"
#include "rpc_types/guest_files.h"
#include "rpc_types/keys.h"
#include "rpc_types/machine.h"
#include "rpc_types/observability.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/ops/forward.h"
#include "rpc_types/ops/ingest.h"
#include "rpc_types/ops/observability.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/previews.h"
#include "rpc_types/progress.h"
#include "rpc_types/region.h"
#include "rpc_types/secrets.h"
#include "rpc_types/session/shell.h"
#include "rpc_types/session/shell_control.h"
#include "rpc_types/template_image.h"
#include "rpc_types/usage.h"
#include "rpc_types/vcs.h"
#include "rpc_types/volumes.h"
#include "rpc_wire/trace_event.h"
#include "vmm_runtime_types/runtime_status.h"

namespace ze::rpc {

// A compile-time list: the types live only in the parameter pack, no object of any of them is
// stored, and code that needs them gets the pack back by matching TypeList<T...> in a template.
// Order and repeats are kept, so the same type written twice stays two entries. AllTypes below is
// grouped by declaring header; a new entry needs its header included above and a comma after the
// entry before it, but none after the last, since a template argument list allows no trailing
// comma. Names resolve from ze::rpc, so entries such as LogEntry and
// types::observability::LogEntry, or TraceEvent and ::ze::rpc_wire::TraceEvent, are different
// types and need their qualifiers.
template <class... T>
struct TypeList {
  // The count comes from the pack itself, so it follows every edit of the list and there is no
  // number to keep in step by hand. An empty list gives 0, and TypeList<User, User> gives 2,
  // because entries are counted and not distinct types. It is a constant expression, usable as an
  // array bound or in a static_assert without creating a TypeList object.
  static constexpr std::size_t kSize = sizeof...(T);
};

using AllTypes = TypeList<
    // rpc_types/account.h
    User,
    ops::me::Success,
    ops::ci::github_token::Success,
    // rpc_types/billing.h
    BillingResourceType,
    BillingLifecyclePhase,
    BillingLifecycle,
    TopUpPaymentStatus,
    TopUpPayment,
    BillingAccountActivityKind,
    BillingAccountActivity,
    AutoRechargeStatus,
    BillingLimits,
    MonthlyUsageStanding,
    ops::billing::status::Success,
    ops::billing::create_checkout::Success,
    // rpc_types/build_stream.h
    BuildNodeStatus,
    GraphBuildNode,
    GraphEdge,
    GraphProgress,
    GraphDelta,
    SwitchPhase,
    TemplatePhase,
    ops::vm::switch_::Yield,
    ops::vm::switch_::Success,
    ops::template_::create::Yield,
    ops::template_::create::Success,
    // rpc_types/env_var.h
    EnvVar,
    // rpc_types/error.h
    error::Resource,
    error::BootStage,
    error::UpstreamKind,
    error::Error,
    // rpc_types/groups.h
    Group,
    GroupMember,
    ops::group::create::Success,
    ops::group::list::Success,
    ops::group::add_member::Success,
    ops::group::list_members::Success,
    // rpc_types/guest_files.h
    Entry,
    ops::vm::fs::read_bytes::Success,
    ops::vm::fs::read_stream::Success,
    ops::vm::fs::write_bytes::Preflight,
    ops::vm::fs::write_bytes::Success,
    ops::vm::fs::list::Success,
    // rpc_types/keys.h
    Scope,
    Token,
    ops::billing::create_token::Success,
    ops::billing::get_token::Success,
    ops::billing::update_token::Success,
    ops::billing::list_tokens::Success,
    ops::billing::revoke_token::Success,
    // rpc_types/machine.h
    FailureKind,
    vm::Status,
    vm::LogStream,
    SourceProvenance,
    VmSource,
    Vm,
    subscribe::VmStatusEvent,
    LogEntry,
    Readiness,
    StartupMode,
    StartupStages,
    StartupInfo,
    Metrics,
    UsageSnapshot,
    LocalVmEndpoint,
    SystemNotReadyReason,
    RuntimeStatusAbsenceReason,
    RuntimeStatusObservation,
    // rpc_types/observability.h
    Attribute,
    TraceSummary,
    TraceSource,
    TraceSpanNode,
    TraceEvent,
    TraceFanoutWarning,
    types::observability::LogEntry,
    // rpc_types/ops/account.h
    ops::me::Request,
    ops::group::create::Request,
    ops::group::delete_::Request,
    ops::group::list::Request,
    ops::group::add_member::Request,
    ops::group::remove_member::Request,
    ops::group::list_members::Request,
    ops::secret::list::Request,
    ops::secret::delete_::Request,
    ops::volume::get::Request,
    ops::volume::list::Request,
    ops::volume::list_snapshots::Request,
    ops::preview::create::Request,
    ops::preview::get::Request,
    ops::preview::promote::Request,
    ops::preview::stop::Request,
    ops::preview::list::Request,
    ops::template_::list::Request,
    ops::template_::remove::Request,
    ops::template_::set_warm::Request,
    ops::billing::status::Request,
    ops::billing::get_token::Request,
    ops::billing::list_tokens::Request,
    ops::billing::create_token::Request,
    ops::billing::update_token::Request,
    ops::billing::revoke_token::Request,
    ops::billing::usage_events::Request,
    ops::billing::usage_summary::Request,
    ops::billing::create_checkout::Request,
    ops::region::list::Request,
    ops::ci::github_token::Request,
    ops::group::delete_::Success,
    ops::group::remove_member::Success,
    ops::secret::delete_::Success,
    ops::preview::stop::Success,
    // rpc_types/ops/create.h
    SecretTarget,
    SecretMount,
    OverrideInput,
    WriteChunk,
    ops::vm::build_commit::AuxChoice,
    ops::vm::build_commit::Request,
    ops::template_::create::Request,
    ops::vm::vcs::restore::Request,
    ops::vm::switch_::Request,
    session::switch_::Request,
    ops::vm::fs::write_bytes::Request,
    ops::vm::vcs::restore::Success,
    ops::vm::build_commit::Success,
    // rpc_types/ops/forward.h
    session::port_forward::Request,
    session::udp::Packet,
    ops::vm::port_forward::Success,
    ops::vm::udp_port_forward::Success,
    // rpc_types/ops/ingest.h
    cas::ingest::Request,
    ChunkPresence,
    cas::ingest::PresenceBatch,
    cas::ingest::Success,
    UploadFile,
    ChunkRef,
    UploadRefs,
    UploadDone,
    UploadFrame,
    ChunkBody,
    // rpc_types/ops/observability.h
    TraceFilter,
    TimeWindow,
    ops::observability::query_logs::Request,
    types::observability::QueryLogsResponse,
    ops::observability::search_traces::Request,
    types::observability::SearchTracesResponse,
    ops::observability::trace_span_tree::Request,
    types::observability::GetTraceSpanTreeResponse,
    // rpc_types/ops/vm.h
    ConnectAudience,
    ConnectTokenKind,
    ReadinessTier,
    session::exec::Request,
    session::exec::Yield,
    session::exec::Success,
    ops::streaming::subscribe_vm_status::Request,
    ops::vm::get::Request,
    ops::vm::stop::Request,
    ops::vm::restart::Request,
    ops::vm::delete_::Request,
    ops::vm::snapshot::Request,
    ops::vm::metrics::Request,
    ops::vm::startup_info::Request,
    ops::vm::runtime_status::Request,
    ops::vm::reconfigure_network::Request,
    ops::vm::secrets::list::Request,
    ops::vm::vcs::list_snapshots::Request,
    ops::vm::vcs::get_migration::Request,
    ops::vm::list_metrics::Request,
    ops::vm::list_local_endpoints::Request,
    ops::vm::list::Request,
    ops::vm::get_by_name::Request,
    ops::vm::start::Request,
    ops::vm::rename::Request,
    ops::vm::set_internet::Request,
    ops::vm::apply_groups::Request,
    ops::vm::reload::Request,
    ops::vm::sysrq::Request,
    ops::vm::system_ready::Request,
    ops::vm::logs::Request,
    ops::vm::logs_stream::Request,
    ops::vm::spawn::Request,
    ops::vm::connect_token::Request,
    ops::vm::shell::Request,
    ops::vm::fs::list::Request,
    ops::vm::fs::read_bytes::Request,
    ops::vm::fs::read_stream::Request,
    ops::vm::secrets::set::Request,
    ops::vm::secrets::delete_::Request,
    ops::vm::vcs::migrate::Request,
    ops::vm::vcs::cancel_migration::Request,
    ops::vm::get::Success,
    ops::vm::get_by_name::Success,
    ops::vm::set_internet::Success,
    ops::vm::stop::Success,
    ops::vm::start::Success,
    ops::vm::rename::Success,
    ops::vm::restart::Success,
    ops::vm::list::Success,
    ops::vm::logs::Success,
    ops::vm::logs_stream::Yield,
    ops::vm::logs_stream::Success,
    ops::vm::apply_groups::Success,
    ops::vm::startup_info::Success,
    ops::vm::runtime_status::Success,
    ops::vm::metrics::Success,
    ops::vm::list_metrics::Success,
    ops::vm::list_local_endpoints::Success,
    ops::vm::snapshot::Success,
    ops::vm::spawn::Success,
    ops::vm::reload::Success,
    ops::vm::system_ready::Success,
    ops::vm::connect_token::Success,
    ops::vm::delete_::Success,
    ops::vm::secrets::set::Success,
    ops::vm::secrets::delete_::Success,
    ops::vm::vcs::cancel_migration::Success,
    ops::vm::reconfigure_network::Success,
    ops::vm::sysrq::Success,
    // rpc_types/previews.h
    Preview,
    Service,
    types::resource::preview::Detail,
    ops::preview::list::Success,
    // rpc_types/progress.h
    StepFailureField,
    ops::vm::progress::Event,
    // rpc_types/region.h
    Region,
    ops::region::list::Success,
    // rpc_types/secrets.h
    SecretInjection,
    UserSecret,
    Rotation,
    Secret,
    ops::secret::set::Success,
    ops::secret::list::Success,
    ops::vm::secrets::list::Success,
    // rpc_types/session/shell.h
    Mode,
    SessionInfo,
    session::shell::Request,
    session::shell::OpenSuccess,
    session::shell::ServerEvent,
    ops::vm::shell::Success,
    // rpc_types/session/shell_control.h
    ShellControl,
    // rpc_types/template_image.h
    TemplateImageState,
    TemplateProvenance,
    TemplateImage,
    ops::template_::list::Success,
    ops::template_::remove::Success,
    ops::template_::set_warm::Success,
    // rpc_types/usage.h
    UsageEvent,
    UsageResourceSummary,
    UsageResourceInstanceSummary,
    UsageDailySummary,
    UsageSeriesPoint,
    UsageSummary,
    ops::billing::usage_events::Success,
    ops::billing::usage_summary::Success,
    // rpc_types/vcs.h
    vcs::migration::Phase,
    vcs::migration::Vm,
    vcs::snapshot::Status,
    CaptureProgress,
    vcs::snapshot::Vm,
    ops::vm::vcs::migrate::Success,
    ops::vm::vcs::get_migration::Success,
    ops::vm::vcs::list_snapshots::Success,
    // rpc_types/volumes.h
    VolumeBackend,
    Volume,
    Snapshot,
    ops::volume::get::Success,
    ops::volume::list::Success,
    ops::volume::list_snapshots::Success,
    // rpc_wire/trace_event.h
    ::ze::rpc_wire::TraceLevel,
    ::ze::rpc_wire::TraceMetadata,
    ::ze::rpc_wire::Field,
    ::ze::rpc_wire::TraceEvent,
    // vmm_runtime_types/runtime_status.h
    ::ze::vmm_runtime_types::VmRuntimeState,
    ::ze::vmm_runtime_types::VmWorkerHealthState,
    ::ze::vmm_runtime_types::ControlIssue,
    ::ze::vmm_runtime_types::NetworkIssue,
    ::ze::vmm_runtime_types::StorageIssue,
    ::ze::vmm_runtime_types::VirtioMemIssue,
    ::ze::vmm_runtime_types::CaptureIssue,
    ::ze::vmm_runtime_types::VcpuStuckTrigger,
    ::ze::vmm_runtime_types::ControlHealth,
    ::ze::vmm_runtime_types::NetworkHealth,
    ::ze::vmm_runtime_types::StorageHealth,
    ::ze::vmm_runtime_types::VirtioMemHealth,
    ::ze::vmm_runtime_types::CaptureHealth,
    ::ze::vmm_runtime_types::VcpuIssue,
    ::ze::vmm_runtime_types::VcpuStuck,
    ::ze::vmm_runtime_types::VcpuHealth,
    ::ze::vmm_runtime_types::VmWorkerHealth,
    ::ze::vmm_runtime_types::VmRuntimeStatus
    >;

}  // namespace ze::rpc
