// The classes that exist so far, declared for the registration table.
// Each is defined beside its implementation.
#pragma once

#include "binding/classes.h"

namespace ze::binding {

extern ClassDef kMeClass;       // records/me.cc
extern ClassDef kRegionClass;   // records/region.cc
extern ClassDef kClientClass;   // objects/client.cc
extern ClassDef kRegionsClass;  // objects/regions.cc

}  // namespace ze::binding
