/*
 * Checks and copies Python arguments into native values, and makes the shared error objects for
 * those that do not fit. A refusal comes back as a failed PyResult with no Python error left
 * pending; a broken C-API result or a dict changed during the walk throws Fault instead. The
 * container conversions build on the smaller ones: bytes go through for_each_item() and
 * ranged_from_py(), and a string map is first read as pairs.
 */
#include "binding/values.h"

#include <cstring>
#include <initializer_list>

namespace ze::binding {
namespace {


// Used only while composing an error message, so its own failures are cleared and replaced by a
// placeholder, and the caller still reports the error it was about.
std::string qualified_type_name(PyObject* object) {
  PyObject* name = PyType_GetQualName(Py_TYPE(object));  // new ref
  if (name == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t size = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &size);
  std::string out = s != nullptr ? std::string(s, static_cast<std::size_t>(size))
                                 : std::string("<failed to extract type name>");
  if (s == nullptr) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

// A missing attribute, a value that is not a str and text that has no UTF-8 form all count as no
// match. The error is cleared each time, since this is a probe and the caller goes on to other
// checks.
bool text_attribute_is(PyObject* object, const char* attribute, std::initializer_list<const char*> any_of) {
  Ref value(PyObject_GetAttrString(object, attribute));
  if (!value || !PyUnicode_Check(value.get())) {
    PyErr_Clear();
    return false;
  }
  const char* text = PyUnicode_AsUTF8(value.get());
  if (text == nullptr) {
    PyErr_Clear();
    return false;
  }
  for (const char* candidate : any_of)
    if (std::strcmp(text, candidate) == 0) return true;
  return false;
}

// numpy calls the type `bool_` or `bool` depending on its release. The second name is also that of
// the builtin, so the module has to match too.
bool is_numpy_bool(PyTypeObject* type) {
  auto* t = reinterpret_cast<PyObject*>(type);
  return text_attribute_is(t, "__name__", {"bool_", "bool"}) &&
         text_attribute_is(t, "__module__", {"numpy"});
}

}  // namespace

PyErr type_mismatch(PyObject* object, const char* expected) {
  if (object == Py_None)
    return PyErr::type_error(std::string("'None' is not an instance of '") + expected + "'");
  return PyErr::type_error("'" + qualified_type_name(object) + "' object is not an instance of '" +
                           expected + "'");
}

PyErr str_is_not_a_list() {
  return PyErr::type_error("Can't extract `str` to `Vec`");
}

PyObject* made(PyObject* object) {
  if (object != nullptr) return object;
  // Writing the error to the hook also clears it, so no Python error is pending while the
  // exception unwinds.
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  throw Fault("PyObject pointer is null");
}

PyResult<std::string_view> str_view(PyObject* object) {
  if (!PyUnicode_Check(object)) return fail(type_mismatch(object, "str"));
  Py_ssize_t size = 0;
  const char* s = PyUnicode_AsUTF8AndSize(object, &size);  // cached in the str object
  if (s == nullptr) return fail(PyErr::fetch());           // UnicodeEncodeError (lone surrogate)
  return std::string_view(s, static_cast<std::size_t>(size));
}

PyResult<std::int64_t> i64_from_py(PyObject* object) {
  long long v = PyLong_AsLongLong(object);
  // -1 is both a legal value and the error marker, so only a pending error tells them apart. The
  // float and unsigned conversions below use the same test.
  if (v == -1 && PyErr_Occurred()) return fail(PyErr::fetch());
  return static_cast<std::int64_t>(v);
}

// Example for a 16-bit unsigned target, 0 to 65535: 70000 is too large and -1 is too small. An
// integer that does not even fit 64 signed bits fails earlier, in i64_from_py(), with CPython's
// own message.
PyResult<std::int64_t> ranged_from_py(PyObject* object, std::int64_t min, std::int64_t max) {
  auto v = i64_from_py(object);
  if (!v) return v;
  if (*v > max) return fail(PyErr::overflow_error("number too large to fit in target type"));
  if (*v < min) return fail(PyErr::overflow_error("number too small to fit in target type"));
  return v;
}

// PyLong_AsUnsignedLongLong takes only int objects and does not call `__index__` itself, so other
// integer-like objects are converted first. A negative number fails with CPython's OverflowError.
PyResult<std::uint64_t> u64_from_py(PyObject* object) {
  // Declared outside the branch because `object` may point at the converted integer, which must
  // live until it is read.
  Ref index;
  if (!PyLong_Check(object)) {
    index = Ref(PyNumber_Index(object));
    if (!index) return fail(PyErr::fetch());
    object = index.get();
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(object);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail(PyErr::fetch());
  return static_cast<std::uint64_t>(v);
}

PyResult<double> f64_from_py(PyObject* object) {
  double v = PyFloat_AsDouble(object);
  if (v == -1.0 && PyErr_Occurred()) return fail(PyErr::fetch());
  return v;
}

// Truthiness is not enough: 1, 0 and empty containers are refused, and only the two bool
// singletons and numpy booleans pass.
PyResult<bool> bool_from_py(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  // A numpy boolean scalar counts by its own truth value. Recognised by
  // its type's module and name, so numpy is never imported here.
  if (is_numpy_bool(Py_TYPE(object))) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    // Looked up on the type, so the function is unbound and the object is passed as its argument.
    Ref method(PyObject_GetAttrString(type, "__bool__"));
    if (!method) {
      PyErr_Clear();
      return fail(PyErr::type_error(std::string("object of type '") + qualified_type_name(object) +
                                    "' does not define a '__bool__' conversion"));
    }
    Ref result(PyObject_CallOneArg(method.get(), object));
    if (!result) return fail(PyErr::fetch());
    if (result.get() == Py_True) return true;
    if (result.get() == Py_False) return false;
    return fail(type_mismatch(result.get(), "bool"));
  }
  return fail(type_mismatch(object, "bool"));
}

PyResult<void> for_each_item(PyObject* object, std::size_t* size_hint,
                             PyResult<void> (*item)(PyObject*, void*), void* context) {
  // A str passes the sequence check below, so it must be caught first to get its own message.
  if (PyUnicode_Check(object)) return fail(str_is_not_a_list());
  // A record would iterate as its field names.
  if (!PySequence_Check(object) || is_record(object)) return fail(type_mismatch(object, "Sequence"));
  Py_ssize_t size = PyObject_Size(object);
  if (size < 0) {
    PyErr_Clear();  // a sequence without a length is still iterated
    size = 0;
  }
  *size_hint = static_cast<std::size_t>(size);
  Ref iter(PyObject_GetIter(object));
  if (!iter) return fail(PyErr::fetch());
  // The callback only borrows the element; `hold` drops the reference at the end of each turn,
  // also on the early return. The first failing item ends the walk.
  while (PyObject* element = PyIter_Next(iter.get())) {  // new ref
    Ref hold(element);
    auto r = item(element, context);
    if (!r) return r;
  }
  // PyIter_Next returns null both at the end and on an exception, so the two are told apart here.
  if (PyErr_Occurred()) return fail(PyErr::fetch());
  return {};
}

// bytes and bytearray are copied in one go. Any other accepted sequence is read item by item as
// integers from 0 to 255, so [1, 256] fails on its second item with the overflow error and nothing
// is returned.
PyResult<Bytes> bytes_from_py(PyObject* object) {
  if (PyBytes_Check(object)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object));
    return Bytes(p, p + PyBytes_GET_SIZE(object));
  }
  if (PyByteArray_Check(object)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(object));
    return Bytes(p, p + PyByteArray_GET_SIZE(object));
  }
  Bytes out;
  std::size_t hint = 0;
  auto r = for_each_item(
      object, &hint,
      [](PyObject* element, void* ctx) -> PyResult<void> {
        // The callback is a plain function pointer and cannot capture, so the output vector
        // travels through `ctx`.
        auto v = ranged_from_py(element, 0, 255);
        if (!v) return fail(std::move(v).error());
        static_cast<Bytes*>(ctx)->push_back(static_cast<std::uint8_t>(*v));
        return {};
      },
      &out);
  if (!r) return fail(std::move(r).error());
  return out;
}

PyResult<StrPairs> pairs_from_py(PyObject* object) {
  if (!PyDict_Check(object)) return fail(type_mismatch(object, "dict"));
  const Py_ssize_t size = PyDict_Size(object);
  StrPairs out;
  out.pairs.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  Py_ssize_t steps = 0;
  PyObject* key = nullptr;    // borrowed
  PyObject* value = nullptr;  // borrowed
  for (;;) {
    // Converting a key may run Python code (a str subclass) that changes
    // the dict under us; PyDict_Next would then walk a moved table.
    if (PyDict_Size(object) != size) throw Fault("dictionary changed size during iteration");
    if (!PyDict_Next(object, &pos, &key, &value)) break;
    // The size test misses a dict that lost one key and gained another. Counting steps bounds the
    // walk: with two entries, a third successful step is a fault.
    if (++steps > size) throw Fault("dictionary keys changed during iteration");
    auto k = Conv<std::string>::from_py(key);
    if (!k) return fail(std::move(k).error());
    auto v = Conv<std::string>::from_py(value);
    if (!v) return fail(std::move(v).error());
    out.pairs.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

PyResult<StrMap> map_from_py(PyObject* object) {
  auto pairs = pairs_from_py(object);
  if (!pairs) return fail(std::move(pairs).error());
  StrMap out;
  out.reserve(pairs->pairs.size());
  // Distinct dict keys can still carry the same text if a str subclass defines its own equality;
  // the later pair then wins.
  for (auto& [k, v] : pairs->pairs) out.insert_or_assign(std::move(k), std::move(v));
  return out;
}

}  // namespace ze::binding
