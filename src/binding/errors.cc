#include "binding/errors.h"

#include <string>

#include "binding/module_add.h"

namespace ze::binding {
namespace {

using core::ZeErrorKind;

constexpr const char* kZeErrorDoc =
    "Every way a ze API call can fail, as one hierarchy.\n"
    "\n"
    "The subclasses are the stable conditions a caller can act on, not a\n"
    "mirror of the SDK's internal errors. A failure reported by the\n"
    "platform or the client core carries one of the frozen error codes,\n"
    "numbered 1 to 37: the right granularity for a numeric code and the\n"
    "wrong granularity for `except`. Callers catch the handful of\n"
    "conditions they can act on, and the precise code's name ends the\n"
    "message, in brackets, so a support ticket still identifies the exact\n"
    "condition. An error this module makes itself, such as a refused\n"
    "argument, carries no code.\n"
    "\n"
    "The subclass name is the public condition: renaming one is a\n"
    "breaking change.";

// Each kind's docstring, in kind order; the class names are the core's kind
// names.
constexpr const char* kKindDocs[core::kZeErrorKindCount] = {
    // Unauthorized
    "The credential is missing, malformed, expired, revoked, or paused.",
    // PermissionDenied
    "Authenticated, but not allowed to do this.",
    // NotFound
    "No such resource, or not visible to this credential.",
    // InvalidArgument
    "The request was malformed or self-contradictory. Not retryable:\n"
    "the same request will fail the same way.",
    // PaymentRequired
    "Out of credits, or a key's spend cap is exhausted. This is how a\n"
    "cap hit surfaces.",
    // RateLimited
    "Too many requests. Retryable after a delay.",
    // Conflict
    "The request conflicts with current state, e.g. a duplicate name.",
    // Unavailable
    "The platform could not serve the request right now: capacity,\n"
    "transport, a timeout, or a resource that is not ready yet.\n"
    "Retryable.",
    // Cancelled
    "The call was cancelled, by the caller or by a shutdown.",
    // CommandFailed
    "A guest or local command ran and exited non-zero. The command was\n"
    "delivered successfully, so retrying it unchanged is not implied.",
    // Internal
    "A server-side or client-side fault that is nobody's fault but ours.",
};

// Process-wide cells, filled once under the interpreter lock and never
// cleared: every import of the module hands out these same classes.
PyObject* g_base = nullptr;
PyObject* g_kinds[core::kZeErrorKindCount] = {};
PyObject* g_fault = nullptr;
PyObject* g_task_fault = nullptr;

// Creates a class unless the cell has one. If creating it let another
// thread in and that thread filled the cell first, the first class stays.
PyObject* ensure_class(PyObject*& cell, const char* qualified, const char* doc, PyObject* base) {
  if (cell != nullptr) return cell;
  PyObject* made = PyErr_NewExceptionWithDoc(qualified, doc, base, nullptr);  // new ref
  if (made == nullptr) return nullptr;
  if (cell == nullptr) {
    cell = made;
  } else {
    Py_DECREF(made);
  }
  return cell;
}

}  // namespace

PyObject* ze_error_base_class() {
  return ensure_class(g_base, "_ze_sdk.ZeError", kZeErrorDoc, PyExc_RuntimeError);
}

PyObject* ze_error_class(ZeErrorKind kind) {
  auto i = static_cast<int>(kind);
  if (i < 0 || i >= core::kZeErrorKindCount) i = static_cast<int>(ZeErrorKind::internal);
  if (g_kinds[i] != nullptr) return g_kinds[i];
  PyObject* base = ze_error_base_class();
  if (base == nullptr) return nullptr;
  const std::string qualified = "_ze_sdk." + std::string(core::kind_name(static_cast<ZeErrorKind>(i)));
  return ensure_class(g_kinds[i], qualified.c_str(), kKindDocs[i], base);
}

PyObject* fault_exception_class() {
  return ensure_class(g_fault, "_ze_sdk.FaultException",
                      "A call into the native module broke down inside. The module stays\n"
                      "usable; the message says what failed.",
                      PyExc_BaseException);
}

PyObject* task_fault_class() {
  return ensure_class(g_task_fault, "_ze_sdk.TaskFault",
                      "An asynchronous call broke down inside the native runtime.",
                      PyExc_Exception);
}

PyErr task_fault(std::string_view text) {
  std::string m = "asynchronous call failed: ";
  m.append(text);
  PyObject* cls = task_fault_class();
  if (cls == nullptr) return PyErr::fetch();
  return PyErr::make(cls, std::move(m));
}

PyResult<void> register_errors(PyObject* module) {
  PyObject* base = ze_error_base_class();
  if (base == nullptr) return fail(PyErr::fault("Failed to initialize new exception type."));
  Py_INCREF(base);
  if (auto r = module_add(module, "ZeError", base); !r) return r;
  for (int i = 0; i < core::kZeErrorKindCount; ++i) {
    PyObject* cls = ze_error_class(static_cast<ZeErrorKind>(i));
    if (cls == nullptr) return fail(PyErr::fault("Failed to initialize new exception type."));
    Py_INCREF(cls);
    const std::string name(core::kind_name(static_cast<ZeErrorKind>(i)));
    if (auto r = module_add(module, name.c_str(), cls); !r) return r;
  }
  return {};
}

}  // namespace ze::binding
