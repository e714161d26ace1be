// MachineSecrets: one machine's own secret store, made by Machine.secrets().
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/py_error.h"
#include "sdk_core/client.h"
#include "support/uuid.h"

namespace ze::binding {

// The client state and the machine's id, copied out of the handle: the
// machine is named by its id alone, so closing the handle changes nothing
// here.
struct MachineScope {
  core::ClientHandle client;
  uuid::Uuid vm_id;
};

// A new MachineSecrets object for `scope`. Interpreter lock held.
PyResult<PyObject*> new_machine_secrets(MachineScope scope);

}  // namespace ze::binding
