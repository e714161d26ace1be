/*
 * Turns a failure into a C++ value that can travel through return values, and makes it the
 * interpreter's current exception only when restore() runs. Each factory records a source and the
 * members that source needs; restore() later picks the class from that source and builds the
 * argument if none is ready. into_instance() works through restore(), and named() through
 * into_instance(), so these conversions pass through the interpreter's error state.
 */
#include "binding/py_error.h"

#include <string>
#include <utility>

#include "binding/errors.h"

namespace ze::binding {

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
  // PyErr_Fetch leaves all three pointers null when nothing is pending, so `e` owns nothing here
  // and can be dropped.
  if (e.type_ == nullptr) {
    return make(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  e.source_ = Source::taken;
  return e;
}

PyErr::PyErr(PyErr&& o) noexcept
    : source_(o.source_), kind_(o.kind_), type_(o.type_), value_(o.value_), tb_(o.tb_),
      message_(std::move(o.message_)) {
  // The pointers were copied without new references, so the source must forget them or its
  // destructor would release them a second time.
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
  // Each member is nulled before its release because a decref can run Python code; a second
  // clear() then finds nothing to do.
  release_ref(std::exchange(type_, nullptr));
  release_ref(std::exchange(value_, nullptr));
  release_ref(std::exchange(tb_, nullptr));
}

void PyErr::restore() && {
  if (source_ == Source::taken) {
    PyErr_Restore(type_, value_, tb_);  // steals all three
    // PyErr_Restore now owns these references, so the destructor must not see them.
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
    // With value_ gone, the code below builds the argument from the message just set.
    Py_CLEAR(value_);
  }
  PyObject* arg = value_;
  value_ = nullptr;
  if (arg == nullptr) {
    arg = PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size()));
    if (arg == nullptr) return;  // MemoryError (or a decode error) is pending instead
  }
  PyErr_SetObject(cls, arg);
  // Balances the one reference held in `arg`, whether taken from value_ or just created;
  // PyErr_SetObject takes its own.
  Py_DECREF(arg);
}

PyObject* PyErr::into_instance() && {
  std::move(*this).restore();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  // A restored error may still be a class plus a str argument; normalising makes the value an
  // instance of the class, but does not attach the traceback, hence the next step.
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
  // The renamed error stands in for the conversion's own: it takes over
  // that error's cause (usually none), not the error itself, so a traceback
  // shows one failure, not two.
  PyObject* original = std::move(*this).into_instance();  // new ref
  // Null means a newer failure is pending, and fetch() returns that one.
  if (original == nullptr) return fetch();
  PyObject* text = PyObject_Str(original);  // new ref
  if (text == nullptr) {
    Py_DECREF(original);
    return fetch();
  }
  // For parameter `count` and text `expected int` this gives `argument 'count': expected int`.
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
  PyObject* cause = PyException_GetCause(original);  // new ref, or null
  Py_DECREF(original);
  if (cause != nullptr) PyException_SetCause(replacement, cause);  // steals `cause`
  PyErr e;
  // The replacement is already an instance, so marking it taken lets restore() hand it over as it
  // is, with a null traceback.
  e.source_ = Source::taken;
  e.type_ = Py_NewRef(PyExc_TypeError);
  e.value_ = replacement;
  return e;
}

}  // namespace ze::binding
