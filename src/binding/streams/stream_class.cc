#include "binding/streams/stream_class.h"

#include <new>
#include <string>

namespace ze::binding {
namespace {

std::size_t g_stream_objects = 0;  // interpreter lock held

PyObject* stream_aiter(PyObject* self) { return Py_NewRef(self); }

void release_stream(PyObject* self) {
  CallGuard guard;
  --g_stream_objects;
  // The last reference ends the stream and releases its source; a call in
  // flight holds its own and completes first.
  std::destroy_at(&reinterpret_cast<StreamObject*>(self)->stream);
  free_instance(self);
}

}  // namespace

std::size_t stream_object_count() { return g_stream_objects; }

PyErr stream_end() {
  PyObject* instance = PyObject_CallNoArgs(PyExc_StopAsyncIteration);  // new ref
  if (instance == nullptr) return PyErr::fetch();
  PyErr_SetObject(PyExc_StopAsyncIteration, instance);
  Py_DECREF(instance);
  return PyErr::fetch();
}

PyObject* build_stream_type(const char* name, const char* doc, unaryfunc anext) {
  auto* qualified = new std::string(std::string("builtins.") + name);  // kept with the class
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&release_stream)},
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_am_aiter, reinterpret_cast<void*>(&stream_aiter)},
      {Py_am_anext, reinterpret_cast<void*>(anext)},
      {0, nullptr},
  };
  PyType_Spec spec{qualified->c_str(), static_cast<int>(sizeof(StreamObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return PyType_FromSpec(&spec);  // new ref
}

PyResult<PyObject*> wrap_stream(PyTypeObject* type, std::shared_ptr<void> stream) {
  auto instance = allocate_instance(type);
  if (!instance) return instance;
  ::new (&reinterpret_cast<StreamObject*>(*instance)->stream) std::shared_ptr<void>(std::move(stream));
  ++g_stream_objects;
  return instance;
}

}  // namespace ze::binding
