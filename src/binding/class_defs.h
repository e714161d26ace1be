// The classes that exist so far, declared for the registration table.
// Each is defined beside its implementation.
#pragma once

#include "binding/classes.h"

namespace ze::binding {

extern ClassDef kMeClass;       // records/me.cc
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
extern ClassDef kClientClass;   // objects/client.cc
extern ClassDef kRegionsClass;
extern ClassDef kCiClass;             // objects/ci.cc
extern ClassDef kGroupsClass;         // objects/groups.cc
extern ClassDef kPreviewsClass;       // objects/previews.cc
extern ClassDef kVolumesClass;        // objects/volumes.cc
extern ClassDef kObservabilityClass;  // objects/observability.cc
extern ClassDef kMigrationsClass;     // objects/migrations.cc  // objects/regions.cc

}  // namespace ze::binding
