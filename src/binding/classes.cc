/*
 * Turns the rows of the class list into Python type objects and puts them on the module.
 * init_type_object fills a row's cell on first use and hands out that cell afterwards.
 * register_classes walks the rows through it, and type_object wraps it for call bodies, where a
 * creation error becomes a thrown Fault. The type pointers they return are borrowed from the
 * cells.
 */
#include "binding/classes.h"

#include <string>

#include "binding/call.h"
#include "binding/class_defs.h"
#include "binding/module_add.h"

namespace ze::binding {
namespace {

// Every class of the module, in registration order.
ClassDef* const kRegistrationOrder[] = {
#define ZE_CLASS_REF(name) &k##name##Class,
    ZE_MODULE_CLASSES(ZE_CLASS_REF)
#undef ZE_CLASS_REF
};

}  // namespace

PyResult<PyTypeObject*> init_type_object(ClassDef& def) {
  if (def.cell != nullptr) return def.cell;
  PyObject* made = def.build();  // new ref
  if (made == nullptr) return fail(PyErr::fetch());
  // Tested again because building may let another thread run. Overwriting a filled cell would
  // leave two type objects for one class, and instances of the first would fail is_instance.
  if (def.cell == nullptr) {
    def.cell = reinterpret_cast<PyTypeObject*>(made);
  } else {
    Py_DECREF(made);  // a racing first use stored one first; it stays
  }
  return def.cell;
}

PyTypeObject* type_object(ClassDef& def) {
  auto type = init_type_object(def);
  if (type) return *type;
  std::move(type).error().restore();
  PyErr_WriteUnraisable(nullptr);
  throw Fault(std::string("failed to create type object for `") + def.name + "`");
}

bool is_instance(PyObject* object, ClassDef& def) {
  return PyObject_TypeCheck(object, type_object(def));
}

PyResult<void> register_classes(PyObject* module) {
  for (ClassDef* def : kRegistrationOrder) {
    auto type = init_type_object(*def);
    if (!type) return fail(std::move(type).error());
    // The new reference is for the module; the cell keeps the one that build returned.
    if (auto added = module_add(module, def->name, Py_NewRef(reinterpret_cast<PyObject*>(*type))); !added)
      return added;
  }
  return {};
}

PyResult<PyObject*> allocate_instance(PyTypeObject* type) {
  auto base_new = reinterpret_cast<newfunc>(PyType_GetSlot(&PyBaseObject_Type, Py_tp_new));
  if (base_new == nullptr) return fail(PyErr::type_error("base type without tp_new"));
  Ref empty(PyTuple_New(0));
  if (!empty) return fail(PyErr::fetch());
  PyObject* instance = base_new(type, empty.get(), nullptr);  // new ref
  if (instance == nullptr) return fail(PyErr::fetch());
  return instance;
}

void free_instance(PyObject* self) {
  // Read before the free, because self is gone by the time the type's reference is dropped.
  PyTypeObject* type = Py_TYPE(self);
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

std::string signature_doc(const char* name, const std::string& params, const char* doc) {
  std::string out = name;
  out += '(';
  out += params;
  out += ")\n--\n\n";
  out += doc;
  return out;
}

}  // namespace ze::binding
