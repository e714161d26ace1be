// PyErr: a Python exception that has not been raised yet.
//
// Every binding operation returns PyResult<T>: the value, or the PyErr that
// the entry point raises when the call leaves the module. Until then no
// Python exception is set, so a body can drop an error (and take another
// path) without touching the interpreter's error state.
//
// Lifetime notes: a PyErr holds strong references (the class, the argument
// or the fetched value and traceback). It is made, moved and destroyed only
// with the interpreter lock held; the destructor releases what it holds.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk_core/errors/ze_error.h"
#include "support/result.h"

namespace ze::binding {

class PyErr {
 public:
  // A built-in exception class (PyExc_TypeError, ...) with a text argument
  // made into a str when raised.
  static PyErr make(PyObject* exception_class, std::string message);
  // A class with a ready argument object (stolen; a str key of KeyError).
  static PyErr with_arg(PyObject* exception_class, PyObject* arg);
  // The ZeError class of the error's kind, its message as the argument.
  static PyErr from_ze(core::ZeError error);
  // FaultException: a call body broke down.
  static PyErr fault(std::string text);
  // The exception the interpreter has pending (a C-API call failed). With
  // none pending: SystemError "attempted to fetch exception but none was set".
  static PyErr fetch();

  static PyErr type_error(std::string m) { return make(PyExc_TypeError, std::move(m)); }
  static PyErr value_error(std::string m) { return make(PyExc_ValueError, std::move(m)); }
  static PyErr overflow_error(std::string m) { return make(PyExc_OverflowError, std::move(m)); }
  static PyErr runtime_error(std::string m) { return make(PyExc_RuntimeError, std::move(m)); }

  PyErr(PyErr&& other) noexcept;
  PyErr& operator=(PyErr&& other) noexcept;
  PyErr(const PyErr&) = delete;
  PyErr& operator=(const PyErr&) = delete;
  ~PyErr();

  // Sets this as the current Python exception.
  void restore() &&;
  // The normalised exception instance (new ref); nullptr only if even
  // building it failed, with that failure pending.
  PyObject* into_instance() &&;

  // Whether the class is exactly TypeError (a subclass does not count).
  bool is_exact_type_error() const;
  // The naming rule of argument conversion: an exact TypeError becomes
  // TypeError "argument '{name}': {text}" with the original as its cause;
  // any other error comes back unchanged.
  PyErr named(std::string_view parameter) &&;

 private:
  enum class Source : std::uint8_t { builtin, ze_kind, fault, taken };
  PyErr() = default;
  void clear();

  Source source_ = Source::builtin;
  core::ZeErrorKind kind_ = core::ZeErrorKind::internal;
  PyObject* type_ = nullptr;   // builtin or taken class (strong)
  PyObject* value_ = nullptr;  // argument object, or the taken value (strong)
  PyObject* tb_ = nullptr;     // taken traceback (strong)
  std::string message_;        // the argument text while value_ is null
};

template <class T>
using PyResult = Result<T, PyErr>;

// A Python thread that asks for the interpreter lock while the interpreter
// finalises is ended by pthread_exit, which unwinds through whatever frames
// of ours it is in, without the lock. Those frames must leave Python objects
// alone: what they hold is left to the ending process.
inline bool ending_without_lock() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() && !PyGILState_Check();
#else
  return _Py_IsFinalizing() && !PyGILState_Check();
#endif
}

// Releases a strong reference (null is fine), but never without the lock.
inline void release_ref(PyObject* p) {
  if (p == nullptr || ending_without_lock()) [[unlikely]] return;
  Py_DECREF(p);
}

// The owning form of a new reference, for locals that must be released on
// every path. Only with the interpreter lock held.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      release_ref(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Ref() { release_ref(p_); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  PyObject* get() const { return p_; }
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// A new reference from a C-API call, or the error it left pending.
inline PyResult<PyObject*> checked(PyObject* result) {
  if (result == nullptr) return fail(PyErr::fetch());
  return result;
}

}  // namespace ze::binding
