// The record engine: one generic implementation of the record protocol,
// driven by a table of fields per record class.
//
// Most records show a struct of the platform's own as it is: the table
// names, per field, the member it reads, and the conversion follows from
// the member's type (ids become their hyphenated text, wire enums the
// texts of their declared variant names, nested platform structs their
// records):
//
//   constexpr RecordField kRegionFields[] = {
//       from<&rpc::Region::id>("id", "Stable id. ..."),
//       from<&rpc::Region::memory_mib, std::int64_t>(...),   // re-typed
//       from<&rpc::Vm::status, &machine_status>(...),         // converted
//       computed<&readiness_state>(...),                      // whole struct
//   };
//   constexpr RecordClass kRegionRecord{"A region ...", kRegionFields,
//                                       record_ops<rpc::Region>(), &kRegionClass};
//
// the class's row in class_defs.h, which its file answers with
// build_class<ClassId::Region>() { return record_type<&kRegionRecord>(); },
// and the struct's row in record_types.h, which its file answers with
// RecordTraits<rpc::Region>::record_class() { return kRegionRecord; }.
//
// A caller may build such a record too, with any text in any field: its
// instance then keeps, per field, the Python value its constructor
// checked, instead of the struct.
//
// A record whose Python shape differs from anything the platform sends
// (the options a caller fills in for a machine's creation) keeps a struct
// of the binding's own, read and written with field<&Struct::member>(name,
// doc).
//
// Construction, the field properties, get/keys/items/values/to_dict,
// len/iter/repr/[]/in and the instance lifecycle are all generic code over
// the table. The value never changes after construction, so every read
// takes it in place.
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
#include "codec/region_slug.h"
#include "codec/schema.h"
#include "codec/values.h"
#include "codec/variant_text.h"
#include "support/saturating.h"
#include "support/uuid.h"

namespace ze::binding {

// How the engine handles one record struct without knowing its type.
struct RecordOps {
  std::size_t size;
  std::size_t align;
  void (*move_construct)(void* dst, void* src);   // into raw storage
  void (*copy_construct)(void* dst, const void* src);  // into raw storage
  void (*copy_assign)(void* dst, const void* src);
  void (*destroy)(void*);                         // in place
};

template <class R>
constexpr RecordOps record_ops() {
  static_assert(alignof(R) <= alignof(std::max_align_t));
  return RecordOps{
      sizeof(R),
      alignof(R),
      [](void* dst, void* src) { ::new (dst) R(std::move(*static_cast<R*>(src))); },
      [](void* dst, const void* src) { ::new (dst) R(*static_cast<const R*>(src)); },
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
  // The checked value a record built by a caller keeps for the field (the
  // raw error, unnamed).
  PyResult<PyObject*> (*keep)(PyObject* arg);
  // A binding struct's field: converts a kept value into the field of
  // `record`, for a call that takes the record. Null on a platform struct.
  PyResult<void> (*write)(PyObject* kept, void* record);
  // The field's Python type, for the surface description (surface.h).
  std::optional<TypeSurface> (*surface)();
};

struct RecordClass {
  const char* doc;  // the class documentation, without the signature line
  std::span<const RecordField> fields;
  RecordOps ops;
  ClassDef* class_def;  // which names the class
  const char* name() const { return class_def->name; }
};

// --- what a caller's record keeps ---

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = !std::is_same_v<T, std::uint8_t>;

// A new instance holding a copy of what `record` holds.
PyResult<PyObject*> copy_record(PyObject* record);

// The value of shape S a record built by a caller keeps for `arg`: checked
// exactly as a binding struct's field would be, then held as Python sees
// it. A nested record is kept as a copy of the instance given.
template <class S>
PyResult<PyObject*> keep_value(PyObject* arg) {
  if constexpr (RecordValue<S>) {
    const RecordClass& c = RecordTraits<S>::record_class();
    if (!is_instance(arg, *c.class_def)) return fail(type_mismatch(arg, c.name()));
    return copy_record(arg);
  } else if constexpr (kIsOptional<S>) {
    if (arg == Py_None) return Py_NewRef(Py_None);
    return keep_value<typename S::value_type>(arg);
  } else if constexpr (kIsList<S>) {
    Ref list(made(PyList_New(0)));
    std::size_t hint = 0;
    auto r = for_each_item(
        arg, &hint,
        [](PyObject* item, void* ctx) -> PyResult<void> {
          auto kept = keep_value<typename S::value_type>(item);
          if (!kept) return fail(std::move(kept).error());
          Ref held(*kept);
          if (PyList_Append(static_cast<PyObject*>(ctx), held.get()) < 0) return fail(PyErr::fetch());
          return {};
        },
        list.get());
    if (!r) return fail(std::move(r).error());
    return list.release();
  } else {
    auto v = Conv<S>::from_py(arg);
    if (!v) return fail(std::move(v).error());
    return Conv<S>::into_py(std::move(*v));
  }
}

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
                     &keep_value<T>,
                     &write_member<Member>,
                     &SurfaceType<T>::of};
}

// --- from<&PlatformStruct::member>(name, doc) ---

// A fieldless wire enum: its schema declares the variant names, and
// callers see them in snake case ("NetworkEgress" is "network_egress"),
// empty for an index an open enum does not declare.
template <class E>
concept WireEnum = codec::UnitEnum<E>;

// The Python shape of a platform type when the table names none: ids and
// wire enums are text, everything else shows as it is.
template <class T>
struct DefaultShape {
  using type = T;
};
template <>
struct DefaultShape<codec::Uuid> {
  using type = std::string;
};
template <>
struct DefaultShape<uuid::Uuid> {
  using type = std::string;
};
template <>
struct DefaultShape<codec::RegionSlug> {
  using type = std::string;
};
template <WireEnum E>
struct DefaultShape<E> {
  using type = std::string;
};
template <class T>
struct DefaultShape<std::optional<T>> {
  using type = std::optional<typename DefaultShape<T>::type>;
};
template <class T>
  requires kIsList<std::vector<T>>
struct DefaultShape<std::vector<T>> {
  using type = std::vector<typename DefaultShape<T>::type>;
};

// "0190a1b2-c3d4-...": the hyphenated text of an id, as a new str.
PyObject* uuid_to_py(const codec::Uuid& id);
PyObject* text_to_py(std::string_view text);

// A platform value `v` as Python sees the shape S.
template <class S, class T>
PyResult<PyObject*> shape_to_py(const T& v) {
  if constexpr (std::is_same_v<S, T>) {
    return Conv<T>::to_py(v);
  } else if constexpr (kIsOptional<S>) {
    if constexpr (kIsOptional<T>) {
      if (!v) return Py_NewRef(Py_None);
      return shape_to_py<typename S::value_type>(*v);
    } else {
      return shape_to_py<typename S::value_type>(v);
    }
  } else if constexpr (kIsList<S> && kIsList<T>) {
    Ref list(made(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = shape_to_py<typename S::value_type>(v[i]);
      if (!item) return fail(std::move(item).error());
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), *item);  // steals
    }
    return list.release();
  } else if constexpr (std::is_same_v<S, std::string> && std::is_same_v<T, codec::Uuid>) {
    return uuid_to_py(v);
  } else if constexpr (std::is_same_v<S, std::string> && std::is_same_v<T, uuid::Uuid>) {
    return uuid_to_py(v.bytes());
  } else if constexpr (std::is_same_v<S, std::string> && std::is_same_v<T, codec::RegionSlug>) {
    return text_to_py(v.as_str());
  } else if constexpr (std::is_same_v<S, std::string> && WireEnum<T>) {
    return text_to_py(codec::variant_text(v));
  } else if constexpr (std::is_same_v<S, std::int64_t> && std::is_same_v<T, std::uint64_t>) {
    return Conv<S>::to_py(clamp_to_i64(v));
  } else if constexpr (std::is_integral_v<S> && std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    static_assert(sizeof(T) < sizeof(S) || (sizeof(T) == sizeof(S) && std::is_signed_v<T> == std::is_signed_v<S>),
                  "an integer shape must hold every value of the platform's type");
    return Conv<S>::to_py(static_cast<S>(v));
  } else {
    static_assert(sizeof(T) == 0, "no conversion from this platform type to this shape");
  }
}

template <auto Member, class S>
PyResult<PyObject*> read_platform_member(const void* record) {
  using M = MemberOf<Member>;
  return shape_to_py<S>(static_cast<const typename M::Record*>(record)->*Member);
}

template <class S>
constexpr RecordField platform_field(const char* name, const char* doc, FieldFlags flags,
                                     PyResult<PyObject*> (*read)(const void*)) {
  return RecordField{name,     doc,     Conv<S>::kOptional, flags == FieldFlags::credential,
                     read,     &keep_value<S>, nullptr,          &SurfaceType<S>::of};
}

// A member shown as the shape S (its default shape unless named).
template <auto Member, class S = typename DefaultShape<typename MemberOf<Member>::Type>::type>
constexpr RecordField from(const char* name, const char* doc, FieldFlags flags = FieldFlags::none) {
  return platform_field<S>(name, doc, flags, &read_platform_member<Member, S>);
}

template <class F>
struct ConverterOf;
template <class R, class A>
struct ConverterOf<R (*)(A)> {
  using Shape = R;
};

template <auto Member, auto Convert>
PyResult<PyObject*> read_converted_member(const void* record) {
  using M = MemberOf<Member>;
  using S = typename ConverterOf<decltype(Convert)>::Shape;
  return Conv<S>::into_py(Convert(static_cast<const typename M::Record*>(record)->*Member));
}

// A member shown through a converter of its own: a deliberate re-type or
// rename of the platform's value.
template <auto Member, auto Convert>
  requires std::is_pointer_v<decltype(Convert)>
constexpr RecordField from(const char* name, const char* doc, FieldFlags flags = FieldFlags::none) {
  using S = typename ConverterOf<decltype(Convert)>::Shape;
  return platform_field<S>(name, doc, flags, &read_converted_member<Member, Convert>);
}

template <class F>
struct ComputedOf;
template <class R, class A>
struct ComputedOf<R (*)(const A&)> {
  using Shape = R;
  using Record = A;
};

template <auto Compute>
PyResult<PyObject*> read_computed(const void* record) {
  using C = ComputedOf<decltype(Compute)>;
  return Conv<typename C::Shape>::into_py(Compute(*static_cast<const typename C::Record*>(record)));
}

// A field computed from the whole platform struct.
template <auto Compute>
constexpr RecordField computed(const char* name, const char* doc, FieldFlags flags = FieldFlags::none) {
  return platform_field<typename ComputedOf<decltype(Compute)>::Shape>(name, doc, flags, &read_computed<Compute>);
}

// --- instances ---

struct RecordObject {
  PyObject_HEAD
  const RecordClass* cls;
  // Built by a caller: the value area holds one kept Python value per
  // field instead of the struct.
  bool given;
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
    return enter([&] { return record_new(*C, type, args, kwargs); });
  }
  static PyObject* repr(PyObject* self) {
    return enter([&] { return record_repr(*C, self); });
  }
  static PyObject* subscript(PyObject* self, PyObject* key) {
    return enter([&] { return record_subscript(*C, self, key); });
  }
  static int contains(PyObject* self, PyObject* key) {
    return enter([&] { return record_contains(*C, self, key); });
  }
  static Py_ssize_t length(PyObject* self) {
    return enter([&] { return record_length(*C, self); });
  }
  static PyObject* iter(PyObject* self) {
    return enter([&] { return record_iter(*C, self); });
  }
  static PyObject* get(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return enter([&] { return record_get(*C, self, args, nargsf, kwnames); });
  }
  static PyObject* keys(PyObject* self, PyObject*) {
    return enter([&] { return record_keys(*C, self); });
  }
  static PyObject* items(PyObject* self, PyObject*) {
    return enter([&] { return record_items(*C, self); });
  }
  static PyObject* values(PyObject* self, PyObject*) {
    return enter([&] { return record_values(*C, self); });
  }
  static PyObject* to_dict(PyObject* self, PyObject*) {
    return enter([&] { return record_to_dict(*C, self); });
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

// Builds the class of a record table.
template <const RecordClass* C>
PyObject* record_type() {
  return RecordEntries<C>::build();
}

}  // namespace ze::binding
