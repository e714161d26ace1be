// What the object classes share: the instance layout of the client and its
// namespaces, and the building of a class from its method table.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>

#include "binding/call.h"
#include "binding/classes.h"
#include "binding/method.h"
#include "binding/py_error.h"
#include "binding/values.h"
#include "sdk_core/client.h"

namespace ze::binding {

// Client and every namespace object: one shared reference to the client
// state and nothing else. Frozen: methods read the handle in place.
struct HandleObject {
  PyObject_HEAD
  core::ClientHandle client;
};

// The client state of `self`, checked against the method's class (a
// subclass instance passes).
PyResult<const core::ClientHandle*> client_of(PyObject* self, ClassDef& def);

// A method of Client or a namespace receives the shared client state; the
// body copies it into whatever it starts (one reference count).
template <>
struct SelfState<core::ClientHandle> {
  static PyResult<const core::ClientHandle*> of(PyObject* self, ClassDef& cls) {
    return client_of(self, cls);
  }
};

// A new instance of a handle class holding `client` (copied: one more
// reference to the same state).
PyResult<PyObject*> new_handle_object(ClassDef& def, const core::ClientHandle& client);

// The deallocator of every handle class: drops the reference to the state.
void release_handle_object(PyObject* self);

// Builds an object class: "builtins.{name}", no subclassing; without a
// constructor the class cannot be instantiated from Python. `methods` must
// live as long as the process (a static table).
PyObject* build_object_type(const char* name, const char* doc, int basicsize, PyMethodDef* methods,
                            newfunc constructor, destructor dealloc);

}  // namespace ze::binding
