#include "binding/errors.h"

#include <string>

#include "binding/class_defs.h"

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

// Each kind's class and docstring, in kind order: the one table from a
// kind to the exception a caller catches.
struct KindClass {
  ZeErrorKind kind;
  ClassDef* def;
  const char* doc;
};
constexpr KindClass kKindClasses[core::kZeErrorKindCount] = {
    {ZeErrorKind::unauthorized, &kUnauthorizedClass,
     "The credential is missing, malformed, expired, revoked, or paused."},
    {ZeErrorKind::permission_denied, &kPermissionDeniedClass, "Authenticated, but not allowed to do this."},
    {ZeErrorKind::not_found, &kNotFoundClass, "No such resource, or not visible to this credential."},
    {ZeErrorKind::invalid_argument, &kInvalidArgumentClass,
     "The request was malformed or self-contradictory. Not retryable:\n"
     "the same request will fail the same way."},
    {ZeErrorKind::payment_required, &kPaymentRequiredClass,
     "Out of credits, or a key's spend cap is exhausted. This is how a\n"
     "cap hit surfaces."},
    {ZeErrorKind::rate_limited, &kRateLimitedClass, "Too many requests. Retryable after a delay."},
    {ZeErrorKind::conflict, &kConflictClass, "The request conflicts with current state, e.g. a duplicate name."},
    {ZeErrorKind::unavailable, &kUnavailableClass,
     "The platform could not serve the request right now: capacity,\n"
     "transport, a timeout, or a resource that is not ready yet.\n"
     "Retryable."},
    {ZeErrorKind::cancelled, &kCancelledClass, "The call was cancelled, by the caller or by a shutdown."},
    {ZeErrorKind::command_failed, &kCommandFailedClass,
     "A guest or local command ran and exited non-zero. The command was\n"
     "delivered successfully, so retrying it unchanged is not implied."},
    {ZeErrorKind::internal, &kInternalClass,
     "A server-side or client-side fault that is nobody's fault but ours."},
};
// ze_error_class reads the table at the kind's number.
static_assert([] {
  for (int i = 0; i < core::kZeErrorKindCount; ++i)
    if (static_cast<int>(kKindClasses[i].kind) != i) return false;
  return true;
}());

// The class object of `def` (borrowed), or nullptr with its creation error
// pending.
PyObject* class_or_null(ClassDef& def) {
  auto type = init_type_object(def);
  if (!type) {
    std::move(type).error().restore();
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(*type);
}

// Process-wide cells of the two classes that are raised but not module
// attributes, filled once under the interpreter lock and never cleared.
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

// The exception class of a row: a new reference, or nullptr with the error
// pending.
PyObject* new_exception_class(const ClassDef& def, const char* doc, PyObject* base) {
  const std::string qualified = std::string("_ze_sdk.") + def.name;
  return PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);  // new ref
}

// A kind's class, under ZeError.
PyObject* build_kind_class(ZeErrorKind kind) {
  PyObject* base = ze_error_base_class();
  if (base == nullptr) return nullptr;
  const KindClass& k = kKindClasses[static_cast<int>(kind)];
  return new_exception_class(*k.def, k.doc, base);
}

}  // namespace

template <>
PyObject* build_class<ClassId::ZeError>() {
  return new_exception_class(kZeErrorClass, kZeErrorDoc, PyExc_RuntimeError);
}

// Each kind's class, under ZeError.
#define ZE_KIND_CLASS(Name, kind) \
  template <>                     \
  PyObject* build_class<ClassId::Name>() { return build_kind_class(ZeErrorKind::kind); }
ZE_KIND_CLASS(Unauthorized, unauthorized)
ZE_KIND_CLASS(PermissionDenied, permission_denied)
ZE_KIND_CLASS(NotFound, not_found)
ZE_KIND_CLASS(InvalidArgument, invalid_argument)
ZE_KIND_CLASS(PaymentRequired, payment_required)
ZE_KIND_CLASS(RateLimited, rate_limited)
ZE_KIND_CLASS(Conflict, conflict)
ZE_KIND_CLASS(Unavailable, unavailable)
ZE_KIND_CLASS(Cancelled, cancelled)
ZE_KIND_CLASS(CommandFailed, command_failed)
ZE_KIND_CLASS(Internal, internal)
#undef ZE_KIND_CLASS

PyObject* ze_error_base_class() { return class_or_null(kZeErrorClass); }

PyObject* ze_error_class(ZeErrorKind kind) {
  auto i = static_cast<int>(kind);
  if (i < 0 || i >= core::kZeErrorKindCount) i = static_cast<int>(ZeErrorKind::internal);
  return class_or_null(*kKindClasses[i].def);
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

}  // namespace ze::binding
