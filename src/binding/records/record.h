// The record engine: one generic implementation of the record protocol,
// driven by a table of fields per record class.
//
// A record class is a plain C++ struct plus one constexpr table:
//
//   constexpr RecordField kRegionFields[] = {
//       field<&Region::id>("id", "Stable id. ..."),
//       ...
//   };
//   constexpr RecordClass kRegionRecord{"Region", "A region ...", kRegionFields,
//                                       record_ops<Region>(), &kRegionClass};
//   ClassDef kRegionClass = record_class_def<&kRegionRecord>();
//
// Construction, the field properties, get/keys/items/values/to_dict,
// len/iter/repr/[]/in and the instance lifecycle are all generic code over
// the table. Instances hold the struct by value; the value never changes
// after construction, so every read takes it in place.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "binding/call.h"
#include "binding/classes.h"
#include "binding/py_error.h"
#include "binding/surface.h"
#include "binding/values.h"

namespace ze::binding {

// How the engine handles one record struct without knowing its type.
struct RecordOps {
  std::size_t size;
  std::size_t align;
  void* (*new_default)();                         // a heap value with every field empty
  void (*delete_value)(void*);                    // frees a new_default value
  void (*move_construct)(void* dst, void* src);   // into raw storage
  void (*copy_assign)(void* dst, const void* src);
  void (*destroy)(void*);                         // in place
};

template <class R>
constexpr RecordOps record_ops() {
  static_assert(alignof(R) <= alignof(std::max_align_t));
  return RecordOps{
      sizeof(R),
      alignof(R),
      [] { return static_cast<void*>(new R()); },
      [](void* p) { delete static_cast<R*>(p); },
      [](void* dst, void* src) { ::new (dst) R(std::move(*static_cast<R*>(src))); },
      [](void* dst, const void* src) { *static_cast<R*>(dst) = *static_cast<const R*>(src); },
      [](void* p) { static_cast<R*>(p)->~R(); },
  };
}

enum class FieldFlags : std::uint8_t { none = 0, credential = 1 };

struct RecordField {
  const char* name;  // first member: parameter tables read names with a stride
  const char* doc;
  bool optional;     // None accepted; trailing optional fields may be omitted
  bool credential;   // masked in the text form, readable everywhere else
  // The field of `record` as a new Python object.
  PyResult<PyObject*> (*read)(const void* record);
  // Converts `arg` into the field of `record` (the raw error, unnamed).
  PyResult<void> (*write)(PyObject* arg, void* record);
  // The field's Python type, for the surface description (surface.h).
  std::optional<TypeSurface> (*surface)();
};

struct RecordClass {
  const char* name;
  const char* doc;  // the class documentation, without the signature line
  std::span<const RecordField> fields;
  RecordOps ops;
  ClassDef* class_def;
};

// --- field<&Struct::member>(name, doc) ---

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
  using Record = R;
  using Type = T;
};

template <auto Member>
PyResult<PyObject*> read_member(const void* record) {
  using M = MemberOf<Member>;
  return Conv<typename M::Type>::to_py(static_cast<const typename M::Record*>(record)->*Member);
}

template <auto Member>
PyResult<void> write_member(PyObject* arg, void* record) {
  using M = MemberOf<Member>;
  auto v = Conv<typename M::Type>::from_py(arg);
  if (!v) return fail(std::move(v).error());
  static_cast<typename M::Record*>(record)->*Member = std::move(*v);
  return {};
}

template <auto Member>
constexpr RecordField field(const char* name, const char* doc, FieldFlags flags = FieldFlags::none) {
  using T = typename MemberOf<Member>::Type;
  return RecordField{name,
                     doc,
                     Conv<T>::kOptional,
                     flags == FieldFlags::credential,
                     &read_member<Member>,
                     &write_member<Member>,
                     &SurfaceType<T>::of};
}

// --- instances ---

struct RecordObject {
  PyObject_HEAD
};

inline constexpr std::size_t kRecordValueOffset =
    (sizeof(RecordObject) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

inline void* record_value(PyObject* self) {
  return reinterpret_cast<char*>(self) + kRecordValueOffset;
}

// --- the protocol, generic over the table (record_engine.cc) ---

PyResult<PyObject*> record_new(const RecordClass& c, PyTypeObject* type, PyObject* args,
                               PyObject* kwargs);
PyResult<PyObject*> record_repr(const RecordClass& c, PyObject* self);
PyResult<PyObject*> record_subscript(const RecordClass& c, PyObject* self, PyObject* key);
PyResult<int> record_contains(const RecordClass& c, PyObject* self, PyObject* key);
PyResult<Py_ssize_t> record_length(const RecordClass& c, PyObject* self);
PyResult<PyObject*> record_iter(const RecordClass& c, PyObject* self);
PyResult<PyObject*> record_get(const RecordClass& c, PyObject* self, PyObject* const* args,
                               Py_ssize_t nargsf, PyObject* kwnames);
PyResult<PyObject*> record_keys(const RecordClass& c, PyObject* self);
PyResult<PyObject*> record_items(const RecordClass& c, PyObject* self);
PyResult<PyObject*> record_values(const RecordClass& c, PyObject* self);
PyResult<PyObject*> record_to_dict(const RecordClass& c, PyObject* self);
void record_release(const RecordClass& c, PyObject* self);

// The entry points of one class, bound to its table.
struct RecordEntryPoints {
  newfunc tp_new;
  reprfunc repr;
  binaryfunc subscript;
  objobjproc contains;
  lenfunc length;
  getiterfunc iter;
  _PyCFunctionFastWithKeywords get;
  PyCFunction keys;
  PyCFunction items;
  PyCFunction values;
  PyCFunction to_dict;
  destructor dealloc;
};

PyObject* build_record_type(const RecordClass& c, const RecordEntryPoints& entry);

template <const RecordClass* C>
struct RecordEntries {
  static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return enter_object([&] { return record_new(*C, type, args, kwargs); });
  }
  static PyObject* repr(PyObject* self) {
    return enter_object([&] { return record_repr(*C, self); });
  }
  static PyObject* subscript(PyObject* self, PyObject* key) {
    return enter_object([&] { return record_subscript(*C, self, key); });
  }
  static int contains(PyObject* self, PyObject* key) {
    return enter_int([&] { return record_contains(*C, self, key); });
  }
  static Py_ssize_t length(PyObject* self) {
    return enter_length([&] { return record_length(*C, self); });
  }
  static PyObject* iter(PyObject* self) {
    return enter_object([&] { return record_iter(*C, self); });
  }
  static PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return enter_object([&] { return record_get(*C, self, args, nargsf, kwnames); });
  }
  static PyObject* keys(PyObject* self, PyObject*) {
    return enter_object([&] { return record_keys(*C, self); });
  }
  static PyObject* items(PyObject* self, PyObject*) {
    return enter_object([&] { return record_items(*C, self); });
  }
  static PyObject* values(PyObject* self, PyObject*) {
    return enter_object([&] { return record_values(*C, self); });
  }
  static PyObject* to_dict(PyObject* self, PyObject*) {
    return enter_object([&] { return record_to_dict(*C, self); });
  }
  static void dealloc(PyObject* self) {
    CallGuard guard;
    record_release(*C, self);
  }
  static PyObject* build() {
    static constexpr RecordEntryPoints kEntries{&tp_new, &repr, &subscript, &contains,
                                                &length, &iter, &get,       &keys,
                                                &items,  &values, &to_dict, &dealloc};
    return build_record_type(*C, kEntries);
  }
};

template <const RecordClass* C>
constexpr ClassDef record_class_def() {
  return ClassDef{C->name, &RecordEntries<C>::build};
}

}  // namespace ze::binding
