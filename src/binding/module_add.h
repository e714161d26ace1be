// Registration of module attributes, shared by the parts of the module's
// initialiser.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/py_error.h"

namespace ze::binding {

// Appends `name` to the module's __all__ (creating the list when absent),
// then sets the attribute. Takes over `object`'s reference either way.
PyResult<void> module_add(PyObject* module, const char* name, PyObject* object);

// Stores one item under a text key, taking over `value`'s reference
// whether or not the insertion succeeds.
PyResult<void> dict_set_field(PyObject* dict, const char* key, PyObject* value);

}  // namespace ze::binding
