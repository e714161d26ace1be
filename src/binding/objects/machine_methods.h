// The Machine class's methods, one file per area of the core: the object
// itself (machine.cc), lifecycle and telemetry (machine_lifecycle.cc),
// guest commands and files (machine_guest.cc), shells and forwards
// (machine_sessions.cc) and switching (machine_switch.cc). Each area file
// gives its rows of the method table; machine.cc joins them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <span>

#include "binding/objects/machine_object.h"

namespace ze::binding::machine_class {

using Self = MachineObject;

inline const std::shared_ptr<MachineState>& state_of(const Self& self) { return self.value.state(); }

// Each area's rows of the method table, in its own namespace.
namespace lifecycle {
std::span<const PyMethodDef> rows();
}
namespace guest {
std::span<const PyMethodDef> rows();
}
namespace sessions {
std::span<const PyMethodDef> rows();
}
namespace switching {
std::span<const PyMethodDef> rows();
}

}  // namespace ze::binding::machine_class
