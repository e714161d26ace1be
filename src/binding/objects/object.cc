/*
 * Creates, checks and frees the Python objects that hold a client handle, and builds their
 * classes. An instance is allocated first and its handle constructed in place, so the deallocator
 * has to destroy that handle before freeing the memory. Access goes through a class check, since
 * the cast to HandleObject is valid only for such instances.
 */
#include "binding/objects/object.h"

#include <memory>
#include <string>

namespace ze::binding {

PyResult<const core::ClientHandle*> client_of(PyObject* self, ClassDef& def) {
  if (!is_instance(self, def)) return fail(type_mismatch(self, def.name));
  return &reinterpret_cast<HandleObject*>(self)->client;
}

PyResult<PyObject*> new_handle_object(ClassDef& def, const core::ClientHandle& client) {
  auto instance = allocate_instance(type_object(def));
  if (!instance) return instance;
  ::new (&reinterpret_cast<HandleObject*>(*instance)->client) core::ClientHandle(client);
  return instance;
}

void release_handle_object(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<HandleObject*>(self)->client);
  free_instance(self);
}

PyObject* build_object_type(const char* name, const char* doc, int basicsize, PyMethodDef* methods,
                            newfunc constructor, destructor dealloc) {
  auto* qualified = new std::string(std::string("builtins.") + name);  // kept with the class
  // Slot 0 ends the array. With no constructor the fourth entry becomes {0, nullptr} and ends it
  // early, so Py_tp_new has to stay the last real slot.
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_methods, methods},
      {constructor != nullptr ? Py_tp_new : 0, reinterpret_cast<void*>(constructor)},
      {0, nullptr},
  };
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{qualified->c_str(), basicsize, 0, flags, slots};
  return PyType_FromSpec(&spec);  // new ref
}

}  // namespace ze::binding
