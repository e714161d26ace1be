// The platform's and the core's structs that Python sees as records, one row
// each. A row's file in records/ holds the field table and defines
// RecordTraits<T>::record_class(); any file that hands such a struct to
// Python, or reads one from it, includes this header.
#pragma once

#include <vector>

#include "binding/enums.h"
#include "binding/values.h"
#include "rpc_types/account.h"
#include "rpc_types/keys.h"
#include "rpc_types/machine.h"
#include "rpc_types/ops/account.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/previews.h"
#include "rpc_types/region.h"
#include "rpc_types/secrets.h"
#include "rpc_types/session/shell.h"
#include "rpc_types/usage.h"
#include "rpc_types/vcs.h"
#include "rpc_types/volumes.h"
#include "sdk_core/account/ci.h"
#include "sdk_core/account/groups.h"
#include "sdk_core/account/keys.h"
#include "sdk_core/account/observability.h"
#include "sdk_core/account/templates.h"
#include "sdk_core/account/usage.h"
#include "sdk_core/errors/error_details.h"
#include "sdk_core/guest/exec.h"
#include "sdk_core/guest/files.h"
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/progress_streams.h"
#include "sdk_core/machines/telemetry.h"
#include "sdk_core/switch/switch.h"

namespace ze::binding {

#define ZE_RECORD(T)                         \
  template <>                                \
  struct RecordTraits<T> {                   \
    static const RecordClass& record_class(); \
  };

ZE_RECORD(core::usage::UsageTotals)               // records/billing.cc
ZE_RECORD(rpc::BillingLifecycle)                  // records/billing.cc
ZE_RECORD(core::usage::AutoRechargeInfo)          // records/billing.cc
ZE_RECORD(core::usage::TopUpInfo)                 // records/billing.cc
ZE_RECORD(core::usage::LimitsInfo)                // records/billing.cc
ZE_RECORD(core::usage::BillingStatusInfo)         // records/billing.cc
ZE_RECORD(core::usage::CheckoutInfo)              // records/billing.cc
ZE_RECORD(core::ci::GithubRunnerToken)            // records/ci.cc
ZE_RECORD(core::guest::RemoteDirEntry)            // records/dir_entry.cc
ZE_RECORD(core::ExecOutput)                       // records/exec.cc
ZE_RECORD(core::guest::ExecChunk)                 // records/exec.cc
ZE_RECORD(core::machines::GroupChanges)           // records/group_changes.cc
ZE_RECORD(core::groups::Group)                    // records/groups.cc
ZE_RECORD(core::groups::Member)                   // records/groups.cc
ZE_RECORD(core::groups::AddedMember)              // records/groups.cc
ZE_RECORD(rpc::Scope)                             // records/keys.cc
ZE_RECORD(rpc::Token)                             // records/keys.cc
ZE_RECORD(core::keys::CreatedKey)                 // records/keys.cc
ZE_RECORD(rpc::LocalVmEndpoint)                   // records/local_endpoint.cc
ZE_RECORD(rpc::LogEntry)                          // records/log_entry.cc
ZE_RECORD(rpc::Vm)                                // records/machine_info.cc
ZE_RECORD(rpc::Metrics)                           // records/machine_metrics.cc
ZE_RECORD(core::machines::ProgressFrame)          // records/machine_progress.cc
ZE_RECORD(rpc::Readiness)                         // records/machine_readiness.cc
ZE_RECORD(rpc::subscribe::VmStatusEvent)          // records/machine_status_event.cc
ZE_RECORD(rpc::UsageSnapshot)                     // records/machine_usage.cc
ZE_RECORD(rpc::User)                              // records/me.cc
ZE_RECORD(rpc::ops::vm::vcs::migrate::Success)    // records/migrations.cc
ZE_RECORD(rpc::MigrationVm)                       // records/migrations.cc
ZE_RECORD(rpc::Preview)                           // records/previews.cc
ZE_RECORD(rpc::Service)                           // records/previews.cc
ZE_RECORD(rpc::types::resource::preview::Detail)  // records/previews.cc
ZE_RECORD(rpc::Region)                            // records/region.cc
ZE_RECORD(rpc::ops::vm::reload::Success)          // records/reloaded_daemons.cc
ZE_RECORD(core::machines::RuntimeStatusView)      // records/runtime_status.cc
ZE_RECORD(rpc::UserSecret)                        // records/secrets.cc
ZE_RECORD(rpc::Rotation)                          // records/secrets.cc
ZE_RECORD(rpc::ops::secret::set::Success)         // records/secrets.cc
ZE_RECORD(rpc::Secret)                            // records/secrets.cc
ZE_RECORD(rpc::SessionInfo)                       // records/shell_info.cc
ZE_RECORD(rpc::SnapshotVm)                        // records/snapshot.cc
ZE_RECORD(core::branch::SnapshotRef)              // records/snapshot_ref.cc
ZE_RECORD(rpc::StartupInfo)                       // records/startup_info.cc
ZE_RECORD(core::switching::SwitchProgress)        // records/switch_progress.cc
ZE_RECORD(core::templates::TemplateImage)         // records/template_image.cc
ZE_RECORD(rpc::Attribute)                         // records/traces.cc
ZE_RECORD(rpc::TraceSummary)                      // records/traces.cc
ZE_RECORD(core::observability::SpanRow)           // records/traces.cc
ZE_RECORD(rpc::TraceEvent)                        // records/traces.cc
ZE_RECORD(rpc::TraceFanoutWarning)                // records/traces.cc
ZE_RECORD(core::observability::TraceView)         // records/traces.cc
ZE_RECORD(rpc::TraceLogEntry)                     // records/traces.cc
ZE_RECORD(rpc::UsageEvent)                        // records/usage_report.cc
ZE_RECORD(rpc::BillingAccountActivity)            // records/usage_report.cc
ZE_RECORD(rpc::UsageResourceSummary)              // records/usage_report.cc
ZE_RECORD(rpc::UsageResourceInstanceSummary)      // records/usage_report.cc
ZE_RECORD(rpc::UsageDailySummary)                 // records/usage_report.cc
ZE_RECORD(rpc::UsageSeriesPoint)                  // records/usage_report.cc
ZE_RECORD(rpc::UsageSummary)                      // records/usage_report.cc
ZE_RECORD(rpc::Volume)                            // records/volumes.cc
ZE_RECORD(rpc::Snapshot)                          // records/volumes.cc

#undef ZE_RECORD

// Conversions that the object files share with the record files.
// records/keys.cc
std::vector<rpc::Token> flatten_keys(std::vector<rpc::Token>&& roots);
// records/log_entry.cc
LogStream log_stream(rpc::VmLogStream stream);
// records/machine_info.cc
MachineStatus machine_status(rpc::VmStatus status);

}  // namespace ze::binding
