// The record protocol, once for every record class.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding/module_add.h"
#include "binding/records/record.h"
#include "binding/surface.h"

namespace ze::binding {
namespace {

// More than the widest record (26 fields); the constructor's argument
// slots live on the stack.
constexpr std::size_t kMaxFields = 32;

// `self`, checked against the class.
PyResult<void> check_class(const RecordClass& c, PyObject* self) {
  if (!is_instance(self, *c.class_def)) return fail(type_mismatch(self, c.name()));
  return {};
}

bool is_given(PyObject* self) { return reinterpret_cast<RecordObject*>(self)->given; }

PyObject** given_values(PyObject* self) { return static_cast<PyObject**>(record_value(self)); }

// A kept value as a read hands it out: lists, dicts and records are
// copied, as a struct's field would be, so changing what a read gave never
// changes the record and every read of a record is a new one.
PyResult<PyObject*> fresh(PyObject* kept) {
  if (PyList_CheckExact(kept)) {
    const Py_ssize_t size = PyList_GET_SIZE(kept);
    Ref list(made(PyList_New(size)));
    for (Py_ssize_t i = 0; i < size; ++i) {
      auto item = fresh(PyList_GET_ITEM(kept, i));
      if (!item) return item;
      PyList_SET_ITEM(list.get(), i, *item);  // steals
    }
    return list.release();
  }
  if (PyDict_CheckExact(kept)) return checked(PyDict_Copy(kept));
  if (is_record(kept)) return copy_record(kept);
  return Py_NewRef(kept);
}

// Field `i` of an instance whose class has been checked.
PyResult<PyObject*> read_field(const RecordClass& c, PyObject* self, std::size_t i) {
  if (!is_given(self)) return c.fields[i].read(record_value(self));
  return fresh(given_values(self)[i]);
}

constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

// The index of the field named by the text of `key`, or kNoField on a
// miss. A key that is not a str fails under the parameter name "key".
PyResult<std::size_t> find_field(const RecordClass& c, PyObject* key) {
  auto text = str_view(key);
  if (!text) return fail(std::move(text).error().named("key"));
  for (std::size_t i = 0; i < c.fields.size(); ++i)
    if (*text == c.fields[i].name) return i;
  return kNoField;
}

std::size_t required_positional(const RecordClass& c) {
  std::size_t required = 0;
  for (std::size_t i = 0; i < c.fields.size(); ++i)
    if (!c.fields[i].optional) required = i + 1;
  return required;
}

bool all_optional(const RecordClass& c) { return required_positional(c) == 0; }

// Room for the struct, or for a caller's kept values.
std::size_t value_size(const RecordClass& c) { return std::max(c.ops.size, c.fields.size() * sizeof(PyObject*)); }

ParameterTable constructor_table(const RecordClass& c) {
  ParamNames names{c.fields.data(), sizeof(RecordField), c.fields.size()};
  ParameterTable t{c.name(), "__new__", {}, 0, {}, nullptr};
  // A record whose fields are all optional takes them by keyword only, so
  // a long list of Nones is never written positionally.
  if (all_optional(c)) {
    t.keyword_only = names;
  } else {
    t.positional = names;
    t.required_positional = required_positional(c);
  }
  return t;
}

std::string signature_params(const RecordClass& c) {
  std::string out;
  const bool keyword_only = all_optional(c);
  const std::size_t required = required_positional(c);
  if (keyword_only) out += "*";
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += c.fields[i].name;
    if (i >= required) out += "=None";
  }
  return out;
}

PyResult<PyObject*> new_py_object(const RecordClass& c, PyTypeObject* type, void* value) {
  auto instance = allocate_instance(type);
  if (!instance) return instance;
  reinterpret_cast<RecordObject*>(*instance)->cls = &c;
  reinterpret_cast<RecordObject*>(*instance)->given = false;
  c.ops.move_construct(record_value(*instance), value);
  return instance;
}

// A caller's instance of a platform struct's class: the kept values are
// the instance's from here on (references stolen).
PyResult<PyObject*> new_given_object(const RecordClass& c, PyTypeObject* type, std::span<Ref> kept) {
  auto instance = allocate_instance(type);
  if (!instance) return instance;
  reinterpret_cast<RecordObject*>(*instance)->cls = &c;
  reinterpret_cast<RecordObject*>(*instance)->given = true;
  PyObject** values = given_values(*instance);
  for (std::size_t i = 0; i < c.fields.size(); ++i) values[i] = kept[i].release();
  return instance;
}

// Reads every field first, so a failure part way leaves nothing half made.
PyResult<std::vector<Ref>> read_all(const RecordClass& c, PyObject* self) {
  std::vector<Ref> out;
  out.reserve(c.fields.size());
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    auto v = read_field(c, self, i);
    if (!v) return fail(std::move(v).error());
    out.emplace_back(*v);
  }
  return out;
}

PyObject* name_str(const RecordField& f) { return made(PyUnicode_FromString(f.name)); }

PyResult<PyObject*> field_names(const RecordClass& c) {
  Ref list(made(PyList_New(static_cast<Py_ssize_t>(c.fields.size()))));
  for (std::size_t i = 0; i < c.fields.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name_str(c.fields[i]));  // steals
  return list.release();
}

// What a field's property knows of its field.
struct FieldRef {
  const RecordClass* c;
  std::size_t index;
};

PyObject* property_get(PyObject* self, void* closure) {
  return enter([&]() -> PyResult<PyObject*> {
    // CPython's descriptor has checked the class of `self` already.
    const auto* f = static_cast<const FieldRef*>(closure);
    return read_field(*f->c, self, f->index);
  });
}

// Integer indexes reach the mapping subscript through the interpreter, as
// the item slot of a non-sequence mapping does.
PyObject* index_item(PyObject* self, Py_ssize_t index) {
  PyObject* key = PyLong_FromSsize_t(index);  // new ref
  if (key == nullptr) return nullptr;
  PyObject* result = PyObject_GetItem(self, key);
  Py_DECREF(key);
  return result;
}

constexpr const char* kGetDoc =
    "get($self, key, default=None)\n--\n\nThe field named `key`, or `default` (`None` unset) "
    "when the\nrecord has no such field.";
constexpr const char* kKeysDoc = "keys($self)\n--\n\nThe field names, in declaration order.";
constexpr const char* kItemsDoc =
    "items($self)\n--\n\n`(name, value)` pairs, in declaration order.";
constexpr const char* kValuesDoc = "values($self)\n--\n\nThe field values, in declaration order.";
constexpr const char* kToDictDoc =
    "to_dict($self)\n--\n\nShallow dict of this record's fields, keyed by their Python\nnames. "
    "Nested records stay objects; call `to_dict` on them to\ngo deeper.";

constexpr const char* kGetParams[] = {"key", "default"};

}  // namespace

PyResult<PyObject*> copy_record(PyObject* record) {
  const RecordClass& c = *reinterpret_cast<RecordObject*>(record)->cls;
  if (!is_given(record)) {
    auto instance = allocate_instance(Py_TYPE(record));
    if (!instance) return instance;
    reinterpret_cast<RecordObject*>(*instance)->cls = &c;
    reinterpret_cast<RecordObject*>(*instance)->given = false;
    c.ops.copy_construct(record_value(*instance), record_value(record));
    return instance;
  }
  std::array<Ref, kMaxFields> kept;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    auto v = fresh(given_values(record)[i]);
    if (!v) return v;
    kept[i] = Ref(*v);
  }
  return new_given_object(c, Py_TYPE(record), std::span<Ref>(kept.data(), c.fields.size()));
}

PyResult<PyObject*> record_into_py(const RecordClass& c, void* value) {
  return new_py_object(c, type_object(*c.class_def), value);
}

PyResult<void> record_clone_from(const RecordClass& c, PyObject* object, void* out) {
  if (auto r = check_class(c, object); !r) return r;
  if (!is_given(object)) {
    c.ops.copy_assign(out, record_value(object));
    return {};
  }
  // A caller's instance: its kept values, converted as they were checked.
  // Only a binding struct can take them; no call takes a caller's record
  // of a platform struct.
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    if (c.fields[i].write == nullptr) throw Fault("a record built by a caller has no platform value");
    if (auto r = c.fields[i].write(given_values(object)[i], out); !r) return r;
  }
  return {};
}

PyResult<PyObject*> record_new(const RecordClass& c, PyTypeObject* type, PyObject* args,
                               PyObject* kwargs) {
  if (c.fields.size() > kMaxFields) throw Fault("record has more fields than the engine allows");
  const ParameterTable table = constructor_table(c);
  std::array<PyObject*, kMaxFields> slots{};
  std::span<PyObject*> used(slots.data(), c.fields.size());
  if (auto r = match_tuple(table, args, kwargs, used); !r) return fail(std::move(r).error());

  std::array<Ref, kMaxFields> kept;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    // An omitted parameter is an optional one: its field stays None.
    if (used[i] == nullptr) {
      kept[i] = Ref(Py_NewRef(Py_None));
      continue;
    }
    auto v = c.fields[i].keep(used[i]);
    if (!v) return fail(std::move(v).error().named(c.fields[i].name));
    kept[i] = Ref(*v);
  }
  return new_given_object(c, type, std::span<Ref>(kept.data(), c.fields.size()));
}

PyResult<PyObject*> record_repr(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  std::string text = c.name();
  text += '(';
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const RecordField& f = c.fields[i];
    if (i > 0) text += ", ";
    text += f.name;
    text += '=';
    if (f.credential) {
      // A credential never appears in a text form, which ends up in logs
      // and tracebacks; the attribute still gives it.
      text += "***";
      continue;
    }
    auto v = read_field(c, self, i);
    if (!v) return fail(std::move(v).error());
    Ref value(*v);
    Ref repr(PyObject_Repr(value.get()));
    if (!repr) return fail(PyErr::fetch());
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(repr.get(), &size);
    if (s == nullptr) return fail(PyErr::fetch());
    text.append(s, static_cast<std::size_t>(size));
  }
  text += ')';
  return made(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyResult<PyObject*> record_subscript(const RecordClass& c, PyObject* self, PyObject* key) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  auto f = find_field(c, key);
  if (!f) return fail(std::move(f).error());
  if (*f == kNoField) {
    auto text = str_view(key);  // a str: find_field checked it
    PyObject* arg = made(PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
    return fail(PyErr::with_arg(PyExc_KeyError, arg));
  }
  return read_field(c, self, *f);
}

PyResult<int> record_contains(const RecordClass& c, PyObject* self, PyObject* key) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  auto f = find_field(c, key);
  if (!f) return fail(std::move(f).error());
  return *f != kNoField ? 1 : 0;
}

PyResult<Py_ssize_t> record_length(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  return static_cast<Py_ssize_t>(c.fields.size());
}

PyResult<PyObject*> record_iter(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  auto names = field_names(c);
  if (!names) return names;
  Ref list(*names);
  return checked(PyObject_GetIter(list.get()));
}

PyResult<PyObject*> record_get(const RecordClass& c, PyObject* self, PyObject* const* args,
                               Py_ssize_t nargsf, PyObject* kwnames) {
  const ParameterTable table{c.name(), "get", ParamNames::of(kGetParams), 1, {}, nullptr};
  std::array<PyObject*, 2> slots{};
  if (auto r = match_vector(table, args, nargsf, kwnames, slots); !r)
    return fail(std::move(r).error());
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  auto f = find_field(c, slots[0]);
  if (!f) return fail(std::move(f).error());
  // A hit reads the field, even an absent optional one: the default
  // stands only for names that are no field of the class.
  if (*f != kNoField) return read_field(c, self, *f);
  return Py_NewRef(slots[1] != nullptr ? slots[1] : Py_None);
}

PyResult<PyObject*> record_keys(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  return field_names(c);
}

PyResult<PyObject*> record_values(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  auto values = read_all(c, self);
  if (!values) return fail(std::move(values).error());
  Ref list(made(PyList_New(static_cast<Py_ssize_t>(values->size()))));
  for (std::size_t i = 0; i < values->size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), (*values)[i].release());  // steals
  return list.release();
}

PyResult<PyObject*> record_items(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  auto values = read_all(c, self);
  if (!values) return fail(std::move(values).error());
  Ref list(made(PyList_New(static_cast<Py_ssize_t>(values->size()))));
  for (std::size_t i = 0; i < values->size(); ++i) {
    PyObject* pair = made(PyTuple_New(2));
    PyTuple_SET_ITEM(pair, 0, name_str(c.fields[i]));      // steals
    PyTuple_SET_ITEM(pair, 1, (*values)[i].release());     // steals
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);  // steals
  }
  return list.release();
}

PyResult<PyObject*> record_to_dict(const RecordClass& c, PyObject* self) {
  if (auto r = check_class(c, self); !r) return fail(std::move(r).error());
  Ref dict(made(PyDict_New()));
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    auto v = read_field(c, self, i);
    if (!v) return fail(std::move(v).error());
    if (auto r = dict_set_field(dict.get(), c.fields[i].name, *v); !r) return fail(std::move(r).error());
  }
  return dict.release();
}

void record_release(const RecordClass& c, PyObject* self) {
  if (is_given(self)) {
    for (std::size_t i = 0; i < c.fields.size(); ++i) Py_DECREF(given_values(self)[i]);
  } else {
    c.ops.destroy(record_value(self));
  }
  free_instance(self);
}

PyObject* uuid_to_py(const codec::Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[36];
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[id[i] >> 4];
    text[at++] = kHex[id[i] & 0xF];
  }
  return made(PyUnicode_FromStringAndSize(text, sizeof text));
}

PyObject* text_to_py(std::string_view text) {
  return made(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyObject* build_record_type(const RecordClass& c, const RecordEntryPoints& e) {
  if (SurfaceListener* listener = surface_listener()) listener->record_class(c);
  // The tables below are referenced by the class for the life of the
  // process (classes are never destroyed), so they are never freed.
  auto* methods = new PyMethodDef[6]{
      {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(e.get)),
       METH_FASTCALL | METH_KEYWORDS, kGetDoc},
      {"keys", e.keys, METH_NOARGS, kKeysDoc},
      {"items", e.items, METH_NOARGS, kItemsDoc},
      {"values", e.values, METH_NOARGS, kValuesDoc},
      {"to_dict", e.to_dict, METH_NOARGS, kToDictDoc},
      {nullptr, nullptr, 0, nullptr},
  };
  auto* getset = new PyGetSetDef[c.fields.size() + 1]{};
  auto* refs = new FieldRef[c.fields.size()];
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const RecordField& f = c.fields[i];
    refs[i] = FieldRef{&c, i};
    getset[i] = PyGetSetDef{f.name, &property_get, nullptr, f.doc, &refs[i]};
  }
  std::string doc = signature_doc(c.name(), signature_params(c), c.doc);
  std::string qualified = std::string("builtins.") + c.name();
  auto* name = new std::string(qualified);  // PyType_Spec's name must outlive the class

  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(e.dealloc)},
      {Py_tp_doc, const_cast<char*>(doc.c_str())},
      {Py_tp_new, reinterpret_cast<void*>(e.tp_new)},
      {Py_tp_repr, reinterpret_cast<void*>(e.repr)},
      {Py_mp_subscript, reinterpret_cast<void*>(e.subscript)},
      {Py_sq_contains, reinterpret_cast<void*>(e.contains)},
      {Py_mp_length, reinterpret_cast<void*>(e.length)},
      {Py_tp_iter, reinterpret_cast<void*>(e.iter)},
      {Py_sq_item, reinterpret_cast<void*>(&index_item)},
      {Py_tp_methods, methods},
      {Py_tp_getset, getset},
      {0, nullptr},
  };
  PyType_Spec spec{
      name->c_str(),
      static_cast<int>(kRecordValueOffset + value_size(c)),
      0,
      Py_TPFLAGS_DEFAULT,
      slots,
  };
  return PyType_FromSpec(&spec);  // new ref; copies the doc
}

bool is_record(PyObject* object) {
  // Every record class, and no other, has this item slot.
  const PySequenceMethods* sequence = Py_TYPE(object)->tp_as_sequence;
  return sequence != nullptr && sequence->sq_item == &index_item;
}

}  // namespace ze::binding
