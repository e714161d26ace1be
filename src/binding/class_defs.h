// Every class of the module, one row each, in registration order: the
// module's attributes and __all__ follow it. The row gives the class its
// name and its ClassDef, kNameClass, which code anywhere uses to reach the
// class. The class's own file builds it:
//
//   template <>
//   PyObject* build_class<ClassId::Region>() { return record_type<&kRegionRecord>(); }
//
// (record_type for a record table, StreamEntries<&kStream>::build for a
// stream class, the class's own build function for an object class, and
// errors.cc builds the exception classes, ZeError first, then its
// subclasses in kind order).
#pragma once

#include <cstdint>

#include "binding/classes.h"

#define ZE_MODULE_CLASSES(X) \
  X(Scope) \
  X(ApiKey) \
  X(MachineInfo) \
  X(ExecResult) \
  X(ExecChunk) \
  X(LogEntry) \
  X(DirEntry) \
  X(MachineStatusEvent) \
  X(Snapshot) \
  X(UsageSummary) \
  X(CreatedKey) \
  X(Me) \
  X(MachineProgress) \
  X(ShellInfo) \
  X(Secret) \
  X(SecretRotation) \
  X(SecretWrite) \
  X(MachineSecret) \
  X(BillingLifecycle) \
  X(AutoRecharge) \
  X(TopUp) \
  X(BillingLimits) \
  X(BillingStatus) \
  X(UsageEvent) \
  X(AccountActivity) \
  X(ResourceSpend) \
  X(InstanceSpend) \
  X(DailySpend) \
  X(UsagePoint) \
  X(UsageReport) \
  X(Checkout) \
  X(Group) \
  X(GroupMember) \
  X(AddedMember) \
  X(Preview) \
  X(PreviewService) \
  X(PreviewDetail) \
  X(Volume) \
  X(VolumeSnapshot) \
  X(Attribute) \
  X(TraceSummary) \
  X(TraceSpan) \
  X(TraceEvent) \
  X(TraceWarning) \
  X(TraceDetail) \
  X(PlatformLog) \
  X(StartedMigration) \
  X(Migration) \
  X(Region) \
  X(CreateMachineOptions) \
  X(MachineReadiness) \
  X(SwitchProgress) \
  X(MachineMetrics) \
  X(MachineUsage) \
  X(LocalEndpoint) \
  X(ReloadedDaemons) \
  X(StartupInfo) \
  X(GroupChanges) \
  X(SnapshotRef) \
  X(RuntimeStatus) \
  X(TemplateImage) \
  X(GithubRunnerToken) \
  X(Client) \
  X(Keys) \
  X(Machines) \
  X(Machine) \
  X(Snapshots) \
  X(Usage) \
  X(ShellSession) \
  X(ByteStream) \
  X(UdpForward) \
  X(Secrets) \
  X(MachineSecrets) \
  X(Groups) \
  X(Previews) \
  X(Volumes) \
  X(Observability) \
  X(Migrations) \
  X(Regions) \
  X(PortForward) \
  X(Templates) \
  X(Ci) \
  X(MachinesCreateStreamStream) \
  X(MachineExecStreamStream) \
  X(MachineTailLogsStream) \
  X(MachineWatchStream) \
  X(MachineStartStreamingStream) \
  X(MachineTailLogsBytesStream) \
  X(MachineReadFileStreamStream) \
  X(MachineSwitchStreamStream) \
  X(SnapshotsRestoreStreamingStream) \
  X(ShellSessionOutputStream) \
  X(ByteStreamOutputStream) \
  X(UdpForwardDatagramsStream) \
  X(ZeError) \
  X(Unauthorized) \
  X(PermissionDenied) \
  X(NotFound) \
  X(InvalidArgument) \
  X(PaymentRequired) \
  X(RateLimited) \
  X(Conflict) \
  X(Unavailable) \
  X(Cancelled) \
  X(CommandFailed) \
  X(Internal)

namespace ze::binding {

enum class ClassId : std::uint8_t {
#define ZE_CLASS_ID(name) name,
  ZE_MODULE_CLASSES(ZE_CLASS_ID)
#undef ZE_CLASS_ID
};

// Builds the class: a new reference, or nullptr with the error pending.
template <ClassId Id>
PyObject* build_class();

#define ZE_CLASS_DEF(name)                   \
  template <>                                \
  PyObject* build_class<ClassId::name>();    \
  inline ClassDef k##name##Class{#name, &build_class<ClassId::name>};
ZE_MODULE_CLASSES(ZE_CLASS_DEF)
#undef ZE_CLASS_DEF

}  // namespace ze::binding
