#include "binding/errors.h"

#include <string>

#include "binding/module_add.h"

namespace ze::binding {
namespace {

using core::ZeErrorKind;

constexpr const char* kZeErrorDoc =
    "Every way a ze API call can fail, as one hierarchy.\n"
    "\n"
    "The subclasses are the stable error conditions, not a mirror of the\n"
    "SDK's internal errors. The platform freezes 37 fine-grained codes,\n"
    "which are the right granularity for a numeric wire code and the\n"
    "wrong granularity for `except`: callers catch the handful of\n"
    "conditions they can act on, and the precise frozen code is kept in\n"
    "the message, in brackets, so a support ticket still identifies the\n"
    "exact condition.\n"
    "\n"
    "The subclass name is the public code: renaming one is a breaking\n"
    "change.";

struct KindClass {
  const char* qualified;  // "_ze_sdk.Unauthorized"
  const char* name;       // module attribute
  const char* doc;
};

constexpr KindClass kKindClasses[core::kZeErrorKindCount] = {
    {"_ze_sdk.Unauthorized", "Unauthorized",
     "The credential is missing, malformed, expired, revoked, or paused."},
    {"_ze_sdk.PermissionDenied", "PermissionDenied", "Authenticated, but not allowed to do this."},
    {"_ze_sdk.NotFound", "NotFound", "No such resource, or not visible to this credential."},
    {"_ze_sdk.InvalidArgument", "InvalidArgument",
     "The request was malformed or self-contradictory. Not retryable:\n"
     "the same request will fail the same way."},
    {"_ze_sdk.PaymentRequired", "PaymentRequired",
     "Out of credits, or a key's spend cap is exhausted. This is how a\n"
     "cap hit surfaces."},
    {"_ze_sdk.RateLimited", "RateLimited", "Too many requests. Retryable after a delay."},
    {"_ze_sdk.Conflict", "Conflict",
     "The request conflicts with current state, e.g. a duplicate name."},
    {"_ze_sdk.Unavailable", "Unavailable",
     "The platform could not serve the request right now: capacity,\n"
     "transport, a timeout, or a resource that is not ready yet.\n"
     "Retryable."},
    {"_ze_sdk.Cancelled", "Cancelled", "The call was cancelled, by the caller or by a shutdown."},
    {"_ze_sdk.CommandFailed", "CommandFailed",
     "A guest or local command ran and exited non-zero. The command was\n"
     "delivered successfully, so retrying it unchanged is not implied."},
    {"_ze_sdk.Internal", "Internal",
     "A server-side or client-side fault that is nobody's fault but ours."},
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
  return ensure_class(g_kinds[i], kKindClasses[i].qualified, kKindClasses[i].doc, base);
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
    if (auto r = module_add(module, kKindClasses[i].name, cls); !r) return r;
  }
  return {};
}

// --- PyErr ---

PyErr PyErr::make(PyObject* exception_class, std::string message) {
  PyErr e;
  e.source_ = Source::builtin;
  e.type_ = Py_NewRef(exception_class);
  e.message_ = std::move(message);
  return e;
}

PyErr PyErr::with_arg(PyObject* exception_class, PyObject* arg) {
  PyErr e;
  e.source_ = Source::builtin;
  e.type_ = Py_NewRef(exception_class);
  e.value_ = arg;
  return e;
}

PyErr PyErr::from_ze(core::ZeError error) {
  PyErr e;
  e.source_ = Source::ze_kind;
  e.kind_ = error.kind;
  e.message_ = std::move(error.message);
  return e;
}

PyErr PyErr::fault(std::string text) {
  PyErr e;
  e.source_ = Source::fault;
  e.message_ = std::move(text);
  return e;
}

PyErr PyErr::fetch() {
  PyErr e;
  PyErr_Fetch(&e.type_, &e.value_, &e.tb_);  // new refs (or null)
  if (e.type_ == nullptr) {
    return make(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  e.source_ = Source::taken;
  return e;
}

PyErr::PyErr(PyErr&& o) noexcept
    : source_(o.source_), kind_(o.kind_), type_(o.type_), value_(o.value_), tb_(o.tb_),
      message_(std::move(o.message_)) {
  o.type_ = o.value_ = o.tb_ = nullptr;
}

PyErr& PyErr::operator=(PyErr&& o) noexcept {
  if (this != &o) {
    clear();
    source_ = o.source_;
    kind_ = o.kind_;
    type_ = o.type_;
    value_ = o.value_;
    tb_ = o.tb_;
    message_ = std::move(o.message_);
    o.type_ = o.value_ = o.tb_ = nullptr;
  }
  return *this;
}

PyErr::~PyErr() { clear(); }

void PyErr::clear() {
  Py_CLEAR(type_);
  Py_CLEAR(value_);
  Py_CLEAR(tb_);
}

void PyErr::restore() && {
  if (source_ == Source::taken) {
    PyErr_Restore(type_, value_, tb_);  // steals all three
    type_ = value_ = tb_ = nullptr;
    return;
  }
  PyObject* cls = nullptr;
  switch (source_) {
    case Source::builtin: cls = type_; break;
    case Source::ze_kind: cls = ze_error_class(kind_); break;
    case Source::fault: cls = fault_exception_class(); break;
    case Source::taken: break;
  }
  if (cls == nullptr) {
    // The class could not be created; its creation error is pending.
    // Report that as the fault it is.
    PyErr_Clear();
    cls = fault_exception_class();
    if (cls == nullptr) return;
    message_ = "Failed to initialize new exception type.";
    Py_CLEAR(value_);
  }
  PyObject* arg = value_;
  value_ = nullptr;
  if (arg == nullptr) {
    arg = PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size()));
    if (arg == nullptr) return;  // MemoryError (or a decode error) is pending instead
  }
  PyErr_SetObject(cls, arg);
  Py_DECREF(arg);
}

PyObject* PyErr::into_instance() && {
  std::move(*this).restore();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}

bool PyErr::is_exact_type_error() const {
  return (source_ == Source::builtin || source_ == Source::taken) && type_ == PyExc_TypeError;
}

PyErr PyErr::named(std::string_view parameter) && {
  if (!is_exact_type_error()) return std::move(*this);
  std::string prefix = "argument '";
  prefix.append(parameter);
  prefix += "': ";
  // The caller sees which argument failed; the conversion's own error stays
  // reachable as the cause.
  PyObject* original = std::move(*this).into_instance();  // new ref
  if (original == nullptr) return fetch();
  PyObject* text = PyObject_Str(original);  // new ref
  if (text == nullptr) {
    Py_DECREF(original);
    return fetch();
  }
  PyObject* message = PyUnicode_FromFormat("%s%U", prefix.c_str(), text);  // new ref
  Py_DECREF(text);
  if (message == nullptr) {
    Py_DECREF(original);
    return fetch();
  }
  PyObject* replacement = PyObject_CallOneArg(PyExc_TypeError, message);  // new ref
  Py_DECREF(message);
  if (replacement == nullptr) {
    Py_DECREF(original);
    return fetch();
  }
  PyException_SetCause(replacement, original);  // steals `original`
  PyErr e;
  e.source_ = Source::taken;
  e.type_ = Py_NewRef(PyExc_TypeError);
  e.value_ = replacement;
  return e;
}

}  // namespace ze::binding
