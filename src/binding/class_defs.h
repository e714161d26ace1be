// The classes that exist so far, declared for the registration table.
// Each is defined beside its implementation.
#pragma once

#include "binding/classes.h"

namespace ze::binding {

extern ClassDef kMeClass;       // records/me.cc
// records/keys.cc
extern ClassDef kScopeClass;
extern ClassDef kApiKeyClass;
extern ClassDef kCreatedKeyClass;
// records/billing.cc
extern ClassDef kUsageSummaryClass;
extern ClassDef kBillingLifecycleClass;
extern ClassDef kAutoRechargeClass;
extern ClassDef kTopUpClass;
extern ClassDef kBillingLimitsClass;
extern ClassDef kBillingStatusClass;
extern ClassDef kCheckoutClass;
// records/usage_report.cc
extern ClassDef kUsageEventClass;
extern ClassDef kAccountActivityClass;
extern ClassDef kResourceSpendClass;
extern ClassDef kInstanceSpendClass;
extern ClassDef kDailySpendClass;
extern ClassDef kUsagePointClass;
extern ClassDef kUsageReportClass;
// records/secrets.cc
extern ClassDef kSecretClass;
extern ClassDef kSecretRotationClass;
extern ClassDef kSecretWriteClass;
extern ClassDef kMachineSecretClass;
extern ClassDef kRegionClass;   // records/region.cc
extern ClassDef kGroupClass;              // records/groups.cc
extern ClassDef kGroupMemberClass;        // records/groups.cc
extern ClassDef kAddedMemberClass;        // records/groups.cc
extern ClassDef kPreviewClass;            // records/previews.cc
extern ClassDef kPreviewServiceClass;     // records/previews.cc
extern ClassDef kPreviewDetailClass;      // records/previews.cc
extern ClassDef kVolumeClass;             // records/volumes.cc
extern ClassDef kVolumeSnapshotClass;     // records/volumes.cc
extern ClassDef kAttributeClass;          // records/traces.cc
extern ClassDef kTraceSummaryClass;       // records/traces.cc
extern ClassDef kTraceSpanClass;          // records/traces.cc
extern ClassDef kTraceEventClass;         // records/traces.cc
extern ClassDef kTraceWarningClass;       // records/traces.cc
extern ClassDef kTraceDetailClass;        // records/traces.cc
extern ClassDef kPlatformLogClass;        // records/traces.cc
extern ClassDef kStartedMigrationClass;   // records/migrations.cc
extern ClassDef kMigrationClass;          // records/migrations.cc
extern ClassDef kGithubRunnerTokenClass;  // records/ci.cc
extern ClassDef kTemplateImageClass;      // records/template_image.cc
extern ClassDef kSwitchProgressClass;     // records/switch_progress.cc
// Machines: records/*.cc, objects/machines.cc, objects/machine.cc,
// objects/snapshots.cc, streams/*.cc.
extern ClassDef kMachineInfoClass;
extern ClassDef kLogEntryClass;
extern ClassDef kMachineStatusEventClass;
extern ClassDef kSnapshotClass;
extern ClassDef kMachineReadinessClass;
extern ClassDef kMachineProgressClass;
extern ClassDef kSnapshotRefClass;
extern ClassDef kRuntimeStatusClass;
extern ClassDef kGroupChangesClass;
extern ClassDef kMachineMetricsClass;
extern ClassDef kMachineUsageClass;
extern ClassDef kLocalEndpointClass;
extern ClassDef kReloadedDaemonsClass;
extern ClassDef kStartupInfoClass;
extern ClassDef kCreateMachineOptionsClass;
extern ClassDef kMachinesClass;
extern ClassDef kMachineClass;
extern ClassDef kSnapshotsClass;
extern ClassDef kMachinesCreateStreamStreamClass;
extern ClassDef kMachineStartStreamingStreamClass;
extern ClassDef kSnapshotsRestoreStreamingStreamClass;
extern ClassDef kMachineWatchStreamClass;
extern ClassDef kMachineSwitchStreamStreamClass;
// Guest access: records/exec.cc, records/dir_entry.cc, streams/*.cc.
extern ClassDef kExecResultClass;
extern ClassDef kExecChunkClass;
extern ClassDef kMachineExecStreamStreamClass;
extern ClassDef kDirEntryClass;
extern ClassDef kMachineReadFileStreamStreamClass;
extern ClassDef kMachineTailLogsStreamClass;
extern ClassDef kMachineTailLogsBytesStreamClass;
extern ClassDef kClientClass;   // objects/client.cc
extern ClassDef kRegionsClass;        // objects/regions.cc
extern ClassDef kTemplatesClass;      // objects/templates.cc
extern ClassDef kKeysClass;           // objects/keys.cc
extern ClassDef kUsageClass;          // objects/usage.cc
extern ClassDef kSecretsClass;        // objects/secrets.cc
extern ClassDef kMachineSecretsClass; // objects/machine_secrets.cc
extern ClassDef kCiClass;             // objects/ci.cc
extern ClassDef kGroupsClass;         // objects/groups.cc
extern ClassDef kPreviewsClass;       // objects/previews.cc
extern ClassDef kVolumesClass;        // objects/volumes.cc
extern ClassDef kObservabilityClass;  // objects/observability.cc
extern ClassDef kMigrationsClass;     // objects/migrations.cc
// Guest access: objects/*.cc and streams/*.cc, one file per class.
extern ClassDef kByteStreamClass;
extern ClassDef kByteStreamOutputStreamClass;
extern ClassDef kShellInfoClass;
extern ClassDef kShellSessionClass;
extern ClassDef kShellSessionOutputStreamClass;
extern ClassDef kUdpForwardClass;
extern ClassDef kUdpForwardDatagramsStreamClass;
extern ClassDef kPortForwardClass;

}  // namespace ze::binding
