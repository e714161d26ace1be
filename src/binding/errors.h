// The ZeError exception family and every other exception the module raises.
//
// The exception classes live here; PyErr (py_error.cc) raises them. Each
// class is created once per process, on first use, and reused by every
// later import of the module. ZeError and its subclasses are rows of the
// class list (class_defs.h), which registers them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/py_error.h"
#include "sdk_core/errors/ze_error.h"

namespace ze::binding {

// The class of a kind (borrowed: the process keeps it), created on first
// use; nullptr with the creation error pending if it cannot be made.
PyObject* ze_error_class(core::ZeErrorKind kind);
// `ZeError` itself.
PyObject* ze_error_base_class();

// FaultException (derived from BaseException): a call body broke down.
PyObject* fault_exception_class();
// TaskFault (derived from Exception): a fault inside an asynchronous call,
// reported through its awaitable.
PyObject* task_fault_class();

// A ZeError value as the exception of its kind.
inline PyErr ze_error_to_py(core::ZeError error) { return PyErr::from_ze(std::move(error)); }

// The task fault for `text`: "asynchronous call failed: {text}".
PyErr task_fault(std::string_view text);

}  // namespace ze::binding
