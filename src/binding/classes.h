// Class objects: one heap type per record, object, stream and exception
// class, built once per process (from its PyType_Spec, or an exception
// class from its base) and registered in a fixed order.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "binding/py_error.h"

namespace ze::binding {

// One class of the module. The cell is process-wide: filled by the first
// successful build and never cleared, so every import of the module
// registers the same class object.
struct ClassDef {
  const char* name;
  // Builds the class (PyType_FromSpec, or PyErr_NewExceptionWithDoc); a new
  // reference, or nullptr with the creation error pending.
  PyObject* (*build)();
  PyTypeObject* cell = nullptr;
};

// The class object, built on first use. Its creation error is returned and
// the cell stays empty, so a later call tries again.
PyResult<PyTypeObject*> init_type_object(ClassDef& def);

// The class object for use inside a call. A class that cannot be created
// is reported to the unraisable hook and the call stops with the fault
// "failed to create type object for `{name}`".
PyTypeObject* type_object(ClassDef& def);

// Whether `object` is an instance of the class (or a subclass).
bool is_instance(PyObject* object, ClassDef& def);

// Adds every class that exists, in registration order.
PyResult<void> register_classes(PyObject* module);

// An empty instance of `type`, allocated by the base object's constructor
// (so through the class's own allocation slot), reference count 1.
PyResult<PyObject*> allocate_instance(PyTypeObject* type);

// Frees an instance after its value has been released: the type's own free
// slot, then the reference the instance held on its type.
void free_instance(PyObject* self);

// The doc slot text "Name(params)\n--\n\ndoc", which CPython splits into
// __text_signature__ and __doc__.
std::string signature_doc(const char* name, const std::string& params, const char* doc);

}  // namespace ze::binding
