/*
 * Stores named values in a module or a dict. Both functions take over the caller's reference on
 * entry, so it is dropped on failure too and the caller must not release it again.
 */
#include "binding/module_add.h"

#include <string>

#include "binding/call.h"

namespace ze::binding {

PyResult<void> module_add(PyObject* module, const char* name, PyObject* object) {
  Ref owned(object);
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing __all__ is recovered from, by starting an empty list; other errors go back to
    // the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(PyErr::fetch());
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0)
      return fail(PyErr::fetch());
  }
  Ref text(PyUnicode_FromString(name));
  if (!text) return fail(PyErr::fetch());
  if (!PyList_Check(all.get()) || PyList_Append(all.get(), text.get()) < 0) {
    std::string detail = "__all__ is not a list";
    // A pending exception means the append itself failed; none means the type check did.
    if (PyErr_Occurred()) {
      PyErr_Clear();
      detail = "the append failed";
    }
    throw Fault("could not append __name__ to __all__: " + detail);
  }
  if (PyObject_SetAttrString(module, name, owned.get()) < 0) return fail(PyErr::fetch());
  return {};
}

PyResult<void> dict_set_field(PyObject* dict, const char* key, PyObject* value) {
  Ref owned(value);
  Ref text(PyUnicode_FromString(key));
  if (!text || PyDict_SetItem(dict, text.get(), owned.get()) < 0) return fail(PyErr::fetch());
  return {};
}

}  // namespace ze::binding
