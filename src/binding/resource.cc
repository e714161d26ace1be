#include "binding/resource.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "binding/async_bridge.h"
#include "binding/call.h"

namespace ze::binding {

void warn_unclosed(const char* message) noexcept {
  if (ending_without_lock()) return;
  const bool held = CallGuard::depth() > 0 || (Py_IsInitialized() && PyGILState_Check());
  std::optional<WorkerGil> gil;
  if (!held) {
    // A foreign thread (the runtime dropping an undelivered result) may
    // take the lock only while the interpreter is fully up.
    if (!Py_IsInitialized() || interpreter_exiting()) return;
    gil.emplace();
  }
  {
    CallGuard guard;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);  // a release during unwinding keeps its exception
    if (PyErr_WarnEx(PyExc_ResourceWarning, message, 1) < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
}

}  // namespace ze::binding
