// Conversions between stored values and Python objects, one per value kind.
//
// Conv<T> gives, for a native type T:
//   to_py(const T&)   a new Python object (records and their lists copy),
//   into_py(T&&)      the same, moving what new record objects must own,
//   from_py(PyObject*) the native value, or the raw error (the caller adds
//                     the parameter's name with PyErr::named).
//   kOptional         whether None and absence are accepted.
// The record fields, the record constructors, method arguments and the
// delivery of asynchronous results all go through these. Everything here
// runs with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "binding/call.h"
#include "binding/enums.h"
#include "binding/py_error.h"

namespace ze::binding {

using Bytes = std::vector<std::uint8_t>;
using StrMap = std::unordered_map<std::string, std::string>;
// A dict of str to str as its pairs, in the dict's own order.
struct StrPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
};

// --- shared pieces (values.cc) ---

// TypeError "'{type}' object is not an instance of '{expected}'", or
// "'None' is not an instance of '{expected}'".
PyErr type_mismatch(PyObject* object, const char* expected);
// The fixed TypeError for a str given where a list (or bytes) is expected:
// a str is a sequence, but taking it as one is almost always a mistake.
PyErr str_is_not_a_list();
// A new object from a C-API constructor (PyUnicode_From..., PyList_New,
// ...). When CPython returns none, its pending error goes to the
// unraisable hook and the call stops with the fault "PyObject pointer is
// null".
PyObject* made(PyObject* object);

// The UTF-8 text of a str (or subclass) in place; valid while `object`
// lives. Not a str: the type mismatch naming 'str'.
PyResult<std::string_view> str_view(PyObject* object);

PyResult<std::int64_t> i64_from_py(PyObject* object);
PyResult<std::uint64_t> u64_from_py(PyObject* object);
// i64_from_py, then a range check with the fixed OverflowError texts.
PyResult<std::int64_t> ranged_from_py(PyObject* object, std::int64_t min, std::int64_t max);
PyResult<double> f64_from_py(PyObject* object);
PyResult<bool> bool_from_py(PyObject* object);
PyResult<Bytes> bytes_from_py(PyObject* object);
PyResult<StrMap> map_from_py(PyObject* object);
// A dict (or subclass) of str to str; any other mapping is refused.
PyResult<StrPairs> pairs_from_py(PyObject* object);
// The list rule up to the items: refuses a str, non-sequences and records,
// then calls `item` for each element in iteration order.
PyResult<void> for_each_item(PyObject* object, std::size_t* size_hint,
                             PyResult<void> (*item)(PyObject*, void*), void* context);

// --- records (records/record_engine.cc) ---

struct RecordClass;

// Implemented per record class: the table of fields behind it.
template <class R>
struct RecordTraits;

template <class R>
concept RecordValue = requires { { RecordTraits<R>::record_class() } -> std::same_as<const RecordClass&>; };

// A new instance of the record's class that takes over `*value` (moved
// from).
PyResult<PyObject*> record_into_py(const RecordClass& cls, void* value);
// A copy of the value held by a record object of class `cls` (or a
// subclass).
PyResult<void> record_clone_from(const RecordClass& cls, PyObject* object, void* out);
// Whether `object` is a record of any class. A record has the item slot
// that makes it pass for a sequence, but it never stands for a list.
bool is_record(PyObject* object);

// --- Conv ---

template <class T, class = void>
struct Conv;

template <class T>
struct ConvBase {
  static constexpr bool kOptional = false;
  static PyResult<PyObject*> into_py(T&& v) { return Conv<T>::to_py(v); }
};

// Nothing: a result that is None in Python. The core's own empty result,
// so a core completion serves as a binding one unchanged.
using Unit = std::monostate;

template <>
struct Conv<std::string> : ConvBase<std::string> {
  static PyResult<PyObject*> to_py(const std::string& v) {
    return made(PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
  }
  static PyResult<std::string> from_py(PyObject* o) {
    auto text = str_view(o);
    if (!text) return fail(std::move(text).error());
    return std::string(*text);
  }
};

template <>
struct Conv<std::int64_t> : ConvBase<std::int64_t> {
  static PyResult<PyObject*> to_py(std::int64_t v) { return made(PyLong_FromLongLong(v)); }
  static PyResult<std::int64_t> from_py(PyObject* o) { return i64_from_py(o); }
};

template <class I>
struct RangedInt : ConvBase<I> {
  static PyResult<PyObject*> to_py(I v) { return made(PyLong_FromLongLong(static_cast<long long>(v))); }
  static PyResult<I> from_py(PyObject* o) {
    auto v = ranged_from_py(o, std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
    if (!v) return fail(std::move(v).error());
    return static_cast<I>(*v);
  }
};
template <>
struct Conv<std::int32_t> : RangedInt<std::int32_t> {};
template <>
struct Conv<std::uint32_t> : RangedInt<std::uint32_t> {};
template <>
struct Conv<std::uint16_t> : RangedInt<std::uint16_t> {};

template <>
struct Conv<std::uint64_t> : ConvBase<std::uint64_t> {
  // Every unsigned 64-bit value reaches Python as a signed 64-bit one,
  // clamped at the signed maximum; arguments keep the full range.
  static PyResult<PyObject*> to_py(std::uint64_t v) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return made(PyLong_FromLongLong(static_cast<long long>(v > kMax ? kMax : v)));
  }
  static PyResult<std::uint64_t> from_py(PyObject* o) { return u64_from_py(o); }
};

template <>
struct Conv<double> : ConvBase<double> {
  static PyResult<PyObject*> to_py(double v) { return made(PyFloat_FromDouble(v)); }
  static PyResult<double> from_py(PyObject* o) { return f64_from_py(o); }
};

template <>
struct Conv<bool> : ConvBase<bool> {
  static PyResult<PyObject*> to_py(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
  static PyResult<bool> from_py(PyObject* o) { return bool_from_py(o); }
};

// Nothing: what an operation with an empty reply delivers, as None.
template <>
struct Conv<std::monostate> : ConvBase<std::monostate> {
  static PyResult<PyObject*> to_py(std::monostate) { return Py_NewRef(Py_None); }
};

template <>
struct Conv<Bytes> : ConvBase<Bytes> {
  static PyResult<PyObject*> to_py(const Bytes& v) {
    return made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data()),
                                          static_cast<Py_ssize_t>(v.size())));
  }
  static PyResult<Bytes> from_py(PyObject* o) { return bytes_from_py(o); }
};

template <class E>
struct Conv<E, std::void_t<decltype(EnumTraits<E>::id)>> : ConvBase<E> {
  static PyResult<PyObject*> to_py(E v) { return enum_to_py(v); }
  static PyResult<E> from_py(PyObject* o) {
    auto position = parse_enum(EnumTraits<E>::id, o);
    if (!position) return fail(std::move(position).error());
    return static_cast<E>(*position);
  }
};

template <>
struct Conv<StrMap> : ConvBase<StrMap> {
  static PyResult<PyObject*> to_py(const StrMap& v) {
    Ref dict(made(PyDict_New()));
    for (const auto& [key, value] : v) {
      Ref k(made(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()))));
      Ref val(made(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()))));
      if (PyDict_SetItem(dict.get(), k.get(), val.get()) < 0) return fail(PyErr::fetch());
    }
    return dict.release();
  }
  static PyResult<StrMap> from_py(PyObject* o) { return map_from_py(o); }
};

template <>
struct Conv<StrPairs> : ConvBase<StrPairs> {
  static PyResult<StrPairs> from_py(PyObject* o) { return pairs_from_py(o); }
};

template <class T>
struct Conv<std::optional<T>> : ConvBase<std::optional<T>> {
  static constexpr bool kOptional = true;
  static PyResult<PyObject*> to_py(const std::optional<T>& v) {
    if (!v) return Py_NewRef(Py_None);
    return Conv<T>::to_py(*v);
  }
  static PyResult<PyObject*> into_py(std::optional<T>&& v) {
    if (!v) return Py_NewRef(Py_None);
    return Conv<T>::into_py(std::move(*v));
  }
  static PyResult<std::optional<T>> from_py(PyObject* o) {
    if (o == Py_None) return std::optional<T>();
    auto v = Conv<T>::from_py(o);
    if (!v) return fail(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }
};

template <class T>
struct Conv<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>>
    : ConvBase<std::vector<T>> {
  static PyResult<PyObject*> to_py(const std::vector<T>& v) {
    Ref list(made(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = Conv<T>::to_py(v[i]);
      if (!item) return fail(std::move(item).error());
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), *item);  // steals
    }
    return list.release();
  }
  static PyResult<PyObject*> into_py(std::vector<T>&& v) {
    Ref list(made(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = Conv<T>::into_py(std::move(v[i]));
      if (!item) return fail(std::move(item).error());
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), *item);  // steals
    }
    return list.release();
  }
  static PyResult<std::vector<T>> from_py(PyObject* o) {
    std::vector<T> out;
    std::size_t hint = 0;
    auto r = for_each_item(
        o, &hint,
        [](PyObject* item, void* ctx) -> PyResult<void> {
          auto v = Conv<T>::from_py(item);
          if (!v) return fail(std::move(v).error());
          static_cast<std::vector<T>*>(ctx)->push_back(std::move(*v));
          return {};
        },
        &out);
    if (!r) return fail(std::move(r).error());
    return out;
  }
};

template <RecordValue R>
struct Conv<R> : ConvBase<R> {
  static PyResult<PyObject*> to_py(const R& v) {
    R copy = v;
    return record_into_py(RecordTraits<R>::record_class(), &copy);
  }
  static PyResult<PyObject*> into_py(R&& v) {
    return record_into_py(RecordTraits<R>::record_class(), &v);
  }
  static PyResult<R> from_py(PyObject* o) {
    R out;
    auto r = record_clone_from(RecordTraits<R>::record_class(), o, &out);
    if (!r) return fail(std::move(r).error());
    return out;
  }
};

// extract_arg: the conversion of one argument with the parameter's name.
template <class T>
PyResult<T> extract_arg(PyObject* object, std::string_view parameter) {
  auto v = Conv<T>::from_py(object);
  if (!v) return fail(std::move(v).error().named(parameter));
  return v;
}

// An argument slot whose default is None: empty or None gives absent.
template <class T>
PyResult<std::optional<T>> extract_optional_arg(PyObject* slot, std::string_view parameter) {
  if (slot == nullptr || slot == Py_None) return std::optional<T>();
  auto v = extract_arg<T>(slot, parameter);
  if (!v) return fail(std::move(v).error());
  return std::optional<T>(std::move(*v));
}

// An argument slot with a literal default: only an empty slot takes it.
template <class T>
PyResult<T> extract_arg_or_default(PyObject* slot, std::string_view parameter, T fallback) {
  if (slot == nullptr) return fallback;
  return extract_arg<T>(slot, parameter);
}

}  // namespace ze::binding
