// The calling convention: how a Python call enters a method body and how
// the body's outcome leaves.
//
// Every C entry point only hands its body to enter() below. A body
// returns PyResult<...>: a value, or a PyErr that enter() raises. A body
// that breaks down (a C++ exception: a Fault we threw, or anything else) is
// caught here and raised as FaultException; the module stays usable. Everything here runs on the calling thread with the
// interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/py_error.h"

namespace ze::binding {

// An internal fault: a state the code believes impossible, or a refusal
// that the binding reports as FaultException rather than as an error value.
class Fault : public std::exception {
 public:
  explicit Fault(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Marks a binding-frame section on this thread: entered by every entry
// point, property read, deallocation and the module's exec slot. The depth
// tells code that may also run on a foreign thread (a resource dropped by
// the runtime) whether this thread already holds the interpreter lock.
class CallGuard {
 public:
  CallGuard() { ++depth_; }
  ~CallGuard() { --depth_; }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  static int depth() { return depth_; }

 private:
  static thread_local int depth_;
};

// Raises the exception in flight (inside a catch block) as FaultException.
void raise_current_fault() noexcept;

// enter() is not noexcept and lets abi::__forced_unwind pass: a Python
// thread that tries to take the interpreter lock during finalisation is
// ended by pthread_exit, which unwinds through whatever C++ frames it is
// in; swallowing that unwind aborts the process.

// Runs `body`, which returns PyResult<R>, as an entry point: its value, or
// the exception set and the C convention's failure value of R (nullptr for
// an object; -1 for membership, a length or the exec slot).
template <class Body>
auto enter(Body&& body) {
  using R = typename std::invoke_result_t<Body&>::value_type;
  static_assert(std::is_pointer_v<R> || std::is_integral_v<R>, "an entry point returns an object or a number");
  CallGuard guard;
  try {
    PyResult<R> r = body();
    if (r) return *r;
    std::move(r).error().restore();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_current_fault();
  }
  if constexpr (std::is_pointer_v<R>) {
    return R{nullptr};
  } else {
    return R{-1};
  }
}

// Parameter names laid out with a stride, so a table can point into an
// array of names or into an array of records whose first member is a name.
struct ParamNames {
  const void* base = nullptr;
  std::size_t stride = sizeof(const char*);
  std::size_t count = 0;

  const char* at(std::size_t i) const {
    return *reinterpret_cast<const char* const*>(static_cast<const char*>(base) + i * stride);
  }
  template <std::size_t N>
  static constexpr ParamNames of(const char* const (&names)[N]) {
    return ParamNames{names, sizeof(const char*), N};
  }
};

// What a method or constructor accepts; constant for the process.
struct ParameterTable {
  const char* owner;        // class name, for messages
  const char* name;         // method name; "__new__" for constructors
  ParamNames positional;    // positional-or-keyword, in declaration order
  std::size_t required_positional = 0;
  ParamNames keyword_only;                  // keyword-only, after the positional ones
  const bool* keyword_required = nullptr;   // per keyword-only parameter; null = none required

  std::size_t slot_count() const { return positional.count + keyword_only.count; }
};

// Fills `slots` (positional parameters first, then keyword-only ones) with
// borrowed references to the passed arguments; an empty slot was not
// passed. Fails with the TypeError texts of the calling convention.
// `slots` must have slot_count() entries, all null on entry.
PyResult<void> match_vector(const ParameterTable& table, PyObject* const* args,
                            Py_ssize_t nargsf, PyObject* kwnames, std::span<PyObject*> slots);
PyResult<void> match_tuple(const ParameterTable& table, PyObject* args, PyObject* kwargs,
                           std::span<PyObject*> slots);

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_name_list(std::span<const std::string> names);

}  // namespace ze::binding
