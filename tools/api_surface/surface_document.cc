/*
 * Turns a built Python module into a JSON description of its public classes. SurfaceCollector
 * first gathers record and method tables as classes are built; Renderer then walks the module's
 * __all__, sorts each name by kind, and fills untyped results and parameters from body_types().
 * Stream naming and reference checks follow, because they need the complete set of classes and
 * types. Mistakes are gathered as problems so one run can show many, and JSON is produced only
 * when there are none.
 */
#include "api_surface/surface_document.h"

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "api_surface/body_types.h"
#include "codec/schema_json.h"

namespace ze::api_surface {

using binding::MethodKind;
using binding::MethodSurface;
using binding::RecordClass;
using binding::TypeSurface;

// Keeps a pointer and no copy, so the record must outlive the collector's use. A later record of
// the same name replaces the earlier one.
void SurfaceCollector::record_class(const RecordClass& record) { records_[record.name()] = &record; }

// A method reported again under the same owner and name replaces the earlier entry in place, so
// the list keeps its order and holds one entry per name.
void SurfaceCollector::method(MethodSurface m) {
  auto& list = methods_[m.owner];
  for (MethodSurface& existing : list) {
    if (std::string_view(existing.name) == m.name) {
      existing = std::move(m);
      return;
    }
  }
  list.push_back(std::move(m));
}

const RecordClass* SurfaceCollector::record(const std::string& name) const {
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : it->second;
}

// Null means no method was reported for the owner, which classify() uses to tell an object class
// from an unknown one. The pointer refers to the collector's own list.
const std::vector<MethodSurface>* SurfaceCollector::methods(const std::string& owner) const {
  auto it = methods_.find(owner);
  return it == methods_.end() ? nullptr : &it->second;
}

namespace {

std::string quote(std::string_view text) { return codec::json_quote(text); }

// The items must already be JSON text; they are not quoted here. No items gives "[]".
std::string join(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

// An owned reference.
class Ref {
 public:
  // Takes over the caller's reference without adding one, so it must be given a new reference, not
  // a borrowed one. Null is allowed and marks a failed call.
  explicit Ref(PyObject* object) : object_(object) {}
  // A copy would release the same reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }
  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_;
};

// Gives nothing for null, for an object that is not a str, and for a str that has no UTF-8 form.
// In the last case the Python error is cleared, so it cannot surface in a later call. The text is
// copied because the buffer belongs to the object.
std::optional<std::string> text_of(PyObject* object) {
  if (object == nullptr || !PyUnicode_Check(object)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> attr_text(PyObject* object, const char* name) {
  Ref value(PyObject_GetAttrString(object, name));
  // A missing attribute counts as no text, so its exception must not stay pending.
  if (!value) PyErr_Clear();
  return text_of(value.get());
}

// A missing doc becomes null, while an empty one stays a string.
std::string doc_json(const std::optional<std::string>& doc) { return doc ? quote(*doc) : "null"; }

// Calls itself for the type arguments: a list of MachineInfo gives kind "list" with an item of
// kind "record" and name "MachineInfo".
std::string type_json(const TypeSurface& t) {
  std::string out = "{\"kind\": " + quote(t.kind);
  if (!t.name.empty()) out += ", \"name\": " + quote(t.name);
  if (t.kind == "int") {
    out += ", \"bits\": " + std::to_string(t.bits);
    out += t.is_signed ? ", \"signed\": true" : ", \"signed\": false";
  }
  // Three states: unset writes no key, while a set value writes true or false.
  if (t.always) out += *t.always ? ", \"always\": true" : ", \"always\": false";
  // A map needs both arguments to get key and value; any kind with a single argument gets item.
  // Other argument counts are not written.
  if (t.kind == "map" && t.args.size() == 2) {
    out += ", \"key\": " + type_json(t.args[0]) + ", \"value\": " + type_json(t.args[1]);
  } else if (t.args.size() == 1) {
    out += ", \"item\": " + type_json(t.args[0]);
  }
  return out + "}";
}

// "tail_logs" -> "TailLogs".
std::string camel(std::string_view snake) {
  std::string out;
  // Starts true so that the first letter is raised as well.
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a to z change, so digits and capitals pass through as they are.
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// Holds the state of one run: classify() sorts classes into lists, the later steps complete and
// check them, and render() reads them. The module and the collector are borrowed and must outlive
// it.
class Renderer {
 public:
  Renderer(PyObject* module, const SurfaceCollector& collected) : module_(module), collected_(collected) {}

  // A Python failure ends the run at once, while a problem is noted and the walk goes on.
  SurfaceDocument run() {
    Ref enum_module(PyImport_ImportModule("enum"));
    if (!enum_module) return python_failure("importing enum");
    Ref enum_base(PyObject_GetAttrString(enum_module.get(), "Enum"));
    if (!enum_base) return python_failure("reading enum.Enum");
    Ref names(PyObject_GetAttrString(module_, "__all__"));
    // A tuple is refused too, since the loop below uses the list macros.
    if (!names || !PyList_Check(names.get())) return python_failure("reading __all__");

    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
      auto name = text_of(PyList_GET_ITEM(names.get(), i));  // borrowed
      if (!name) {
        problem("__all__ holds something that is not a str");
        continue;
      }
      Ref value(PyObject_GetAttrString(module_, name->c_str()));
      if (!value) return python_failure("reading " + *name);
      classify(*name, value.get(), enum_base.get());
    }
    // Must come before the check for unused rows, as the lookups here mark rows as used, and
    // before name_streams(), as stream results can come from those rows.
    for (Object& o : objects_) fill_gaps(o);
    for (const BodyType& row : body_types()) {
      if (!used_rows_.contains(&row)) {
        problem(std::string("body_types.cc: no gap at ") + row.owner + "." + row.method +
                (row.param != nullptr ? std::string(" parameter ") + row.param : std::string(" result")));
      }
    }
    name_streams();
    check_references();

    SurfaceDocument document;
    document.problems = std::move(problems_);
    // render() dereferences types and stream items that are set for certain only when no problem
    // was found.
    if (document.problems.empty()) document.json = render();
    return document;
  }

 private:
  struct Stream {
    std::string name;
    std::optional<std::string> doc;
    // Empty until name_streams() finds the method that makes this stream.
    std::optional<TypeSurface> item;
  };
  struct Object {
    std::string name;
    std::optional<std::string> doc;
    std::vector<MethodSurface> methods;  // the constructor among them
  };

  void problem(std::string text) { problems_.push_back(std::move(text)); }

  SurfaceDocument python_failure(const std::string& what) {
    // Printing also clears the Python error. Problems found so far are kept and the failure is
    // added last.
    PyErr_Print();
    SurfaceDocument document;
    document.problems = std::move(problems_);
    document.problems.push_back("Python error while " + what);
    return document;
  }

  // The tests run from specific to general and the first match wins. A class with an async-next
  // slot is thus a stream even if the collector also has methods for it, and a record table goes
  // before a method list.
  void classify(const std::string& name, PyObject* value, PyObject* enum_base) {
    if (name == "__version__") {
      version_ = text_of(value);
      if (!version_) problem("__version__ is not a str");
      return;
    }
    if (!PyType_Check(value)) {
      problem(name + " is neither a class nor __version__");
      return;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(value);
    const std::optional<std::string> doc = attr_text(value, "__doc__");
    // A failed check returns -1, so the comparison with 1 keeps an error from counting as a match.
    if (PyObject_IsSubclass(value, enum_base) == 1) {
      add_enum(name, value, doc);
    } else if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
      const char* base = type->tp_base != nullptr ? type->tp_base->tp_name : "object";
      // A type name may carry its module: "pkg.Base" is cut to "Base", and "Exception" has no dot
      // and is used whole.
      const char* dot = std::strrchr(base, '.');
      errors_.push_back("{\"name\": " + quote(name) + ", \"base\": " + quote(dot != nullptr ? dot + 1 : base) +
                        ", \"doc\": " + doc_json(doc) + "}");
    } else if (PyType_GetSlot(type, Py_am_anext) != nullptr) {
      streams_.push_back(Stream{name, doc, std::nullopt});
      known_["stream"].insert(name);
    } else if (const RecordClass* record = collected_.record(name)) {
      add_record(*record);
    } else if (const auto* methods = collected_.methods(name)) {
      // Copies the method list, so that filling gaps and naming streams do not change the
      // collector.
      objects_.push_back(Object{name, doc, *methods});
      known_["object"].insert(name);
    } else {
      problem(name + " is a class of no known kind (no record table, no methods, not a stream)");
    }
  }

  void add_enum(const std::string& name, PyObject* cls, const std::optional<std::string>& doc) {
    std::vector<std::string> variants;
    Ref members(PyObject_GetIter(cls));
    if (!members) {
      PyErr_Clear();
      problem("cannot iterate the members of " + name);
      return;
    }
    while (PyObject* raw = PyIter_Next(members.get())) {
      // Owns the member from here on, so the early continue below does not leak it.
      Ref member(raw);
      auto value = attr_text(member.get(), "value");
      auto python_name = attr_text(member.get(), "name");
      if (!value || !python_name) {
        problem("a member of " + name + " has no str name or value");
        continue;
      }
      variants.push_back("{\"value\": " + quote(*value) + ", \"python_name\": " + quote(*python_name) +
                         ", \"doc\": null}");
    }
    enums_.push_back("{\"name\": " + quote(name) + ", \"doc\": " + doc_json(doc) + ", \"variants\": " +
                     join(variants) + "}");
    known_["enum"].insert(name);
  }

  // A field without a type is a problem that body_types.cc cannot cure, since its rows are matched
  // against methods. The types found are queued and checked at the end, because a field may name a
  // class that comes later in __all__.
  void add_record(const RecordClass& record) {
    std::vector<std::string> fields;
    for (const binding::RecordField& f : record.fields) {
      std::optional<TypeSurface> type = f.surface();
      if (!type) {
        problem(std::string(record.name()) + "." + f.name + ": the field's C++ type gives no Python type");
        continue;
      }
      referenced_.emplace_back(std::string(record.name()) + "." + f.name, *type);
      fields.push_back("{\"name\": " + quote(f.name) + ", \"type\": " + type_json(*type) + ", \"doc\": " +
                       quote(f.doc) + "}");
    }
    records_.push_back("{\"name\": " + quote(record.name()) + ", \"doc\": " + quote(record.doc) + ", \"fields\": " +
                       join(fields) + "}");
    known_["record"].insert(record.name());
  }

  // A null parameter name asks for the result row. Finding a row also marks it as used, which the
  // unused-row check in run() depends on.
  const BodyType* body_row(std::string_view owner, std::string_view method, const char* param) {
    for (const BodyType& row : body_types()) {
      if (owner != row.owner || method != row.method) continue;
      // One null and one name cannot match. Sorting this out first keeps the next line from
      // building a string_view from null.
      if ((param == nullptr) != (row.param == nullptr)) continue;
      if (param != nullptr && std::string_view(param) != row.param) continue;
      used_rows_.insert(&row);
      return &row;
    }
    return nullptr;
  }

  void fill_gaps(Object& o) {
    for (MethodSurface& m : o.methods) {
      const std::string where = o.name + "." + m.name;
      // A constructor needs no result type, but its parameters are still filled below.
      if (m.kind != MethodKind::constructor && !m.result.type) {
        if (const BodyType* row = body_row(o.name, m.name, nullptr)) {
          m.result.type = row->type;
          m.result.is_async = row->is_async;
        } else {
          problem(where + ": the body makes its own result; give its type in body_types.cc");
        }
      }
      for (binding::ParamSurface& p : m.params) {
        // A type that is already known wins; a row for the same place is never looked up and is
        // then reported as having no gap.
        if (p.type) continue;
        if (const BodyType* row = body_row(o.name, m.name, p.name)) {
          p.type = row->type;
        } else {
          problem(where + " parameter " + p.name + ": no Python type; give it in body_types.cc");
        }
      }
    }
  }

  // A stream class is named after the method that makes it.
  void name_streams() {
    std::set<std::string> produced;
    for (Object& o : objects_) {
      for (MethodSurface& m : o.methods) {
        if (!m.result.type || m.result.type->kind != "stream") continue;
        TypeSurface& t = *m.result.type;
        // Machines.tail_logs would give MachinesTailLogsStream. t is a reference into the method,
        // so the name also reaches the reference check and the JSON.
        t.name = o.name + camel(m.name) + "Stream";
        Stream* stream = nullptr;
        for (Stream& s : streams_)
          if (s.name == t.name) stream = &s;
        if (stream == nullptr) {
          problem(o.name + "." + m.name + " makes a " + t.name + ", which the module does not register");
          continue;
        }
        // Two methods can share a stream name, since tail_logs and tailLogs both end up as
        // TailLogs. Comparing the JSON text compares the whole item type, nested arguments
        // included.
        if (stream->item && type_json(*stream->item) != type_json(t.args.at(0))) {
          problem(t.name + " is made with two item types");
        }
        stream->item = t.args.at(0);
        produced.insert(t.name);
      }
    }
    for (const Stream& s : streams_) {
      // The opposite check: a registered stream class that no method makes would have no item type
      // to render.
      if (!produced.contains(s.name)) problem(s.name + ": no method makes this stream class");
    }
  }

  void check_references() {
    for (const Object& o : objects_) {
      for (const MethodSurface& m : o.methods) {
        const std::string where = o.name + "." + m.name;
        // Record fields are in the list already. Stream names must be final by now, or a stream
        // result would be looked up under an empty name.
        if (m.result.type) referenced_.emplace_back(where, *m.result.type);
        for (const binding::ParamSurface& p : m.params)
          if (p.type) referenced_.emplace_back(where + " parameter " + p.name, *p.type);
      }
    }
    // A std::function, so that the lambda can call itself by name.
    std::function<void(const std::string&, const TypeSurface&)> check = [&](const std::string& where,
                                                                           const TypeSurface& t) {
      static const std::set<std::string> kClassKinds = {"record", "enum", "object", "stream"};
      // A kind with no registered class gives an empty set here, so a reference to it is reported.
      if (kClassKinds.contains(t.kind) && !known_[t.kind].contains(t.name)) {
        problem(where + " names the " + t.kind + " " + t.name + ", which the module does not register");
      }
      // Wrappers such as optional or list pass the check themselves, and the class inside them is
      // reached here.
      for (const TypeSurface& arg : t.args) check(where, arg);
    };
    for (const auto& [where, type] : referenced_) check(where, type);
  }

  static std::string params_json(const MethodSurface& m) {
    std::vector<std::string> params;
    for (const binding::ParamSurface& p : m.params) {
      std::string param = "{\"name\": " + quote(p.name) + ", \"type\": " + type_json(*p.type);
      // The key is left out when there is no default, so its absence marks a required parameter.
      if (!p.fallback.empty()) param += ", \"default\": " + quote(p.fallback);
      params.push_back(param + "}");
    }
    return join(params);
  }

  static std::string object_json(const Object& o) {
    std::string constructor = "null";
    std::vector<std::string> methods;
    for (const MethodSurface& m : o.methods) {
      if (m.kind == MethodKind::constructor) {
        // The constructor goes under a key of its own and not among the methods; a class without
        // one keeps null.
        constructor = "{\"params\": " + params_json(m) + ", \"doc\": " + quote(m.doc) + "}";
        continue;
      }
      methods.push_back("{\"name\": " + quote(m.name) + ", \"kind\": " +
                        quote(m.kind == MethodKind::static_method ? "static" : "method") +
                        ", \"async\": " + (m.result.is_async ? "true" : "false") + ", \"params\": " +
                        params_json(m) + ", \"returns\": " + type_json(*m.result.type) + ", \"doc\": " +
                        quote(m.doc) + "}");
    }
    return "{\"name\": " + quote(o.name) + ", \"doc\": " + doc_json(o.doc) + ", \"constructor\": " + constructor +
           ", \"methods\": " + join(methods) + "}";
  }

  // Call only after a run without problems: the parameter, result and stream item types are
  // dereferenced unchecked. Enums, records and errors were rendered during classification, but
  // objects and streams wait until now because later steps complete them. The version is null if
  // __all__ does not list __version__.
  std::string render() const {
    std::vector<std::string> objects;
    for (const Object& o : objects_) objects.push_back(object_json(o));
    std::vector<std::string> streams;
    for (const Stream& s : streams_) {
      streams.push_back("{\"name\": " + quote(s.name) + ", \"doc\": " + doc_json(s.doc) +
                        ", \"item\": " + type_json(*s.item) + "}");
    }
    const char* name = PyModule_GetName(module_);
    return "{\"format_version\": 0, \"module\": {\"name\": " + quote(name != nullptr ? name : "") +
           ", \"doc\": " + doc_json(attr_text(module_, "__doc__")) + ", \"version\": " + doc_json(version_) +
           "}, \"enums\": " + join(enums_) + ", \"records\": " + join(records_) + ", \"objects\": " +
           join(objects) + ", \"streams\": " + join(streams) + ", \"errors\": " + join(errors_) + "}";
  }

  PyObject* module_;
  const SurfaceCollector& collected_;
  std::vector<std::string> problems_;
  std::optional<std::string> version_;
  std::vector<std::string> enums_;
  std::vector<std::string> records_;
  std::vector<Object> objects_;
  std::vector<Stream> streams_;
  std::vector<std::string> errors_;
  std::map<std::string, std::set<std::string>> known_;  // kind -> class names
  // Pairs the place that uses a type, for the message, with the type to check.
  std::vector<std::pair<std::string, TypeSurface>> referenced_;
  std::set<const BodyType*> used_rows_;
};

}  // namespace

SurfaceDocument surface_document(PyObject* module, const SurfaceCollector& collected) {
  return Renderer(module, collected).run();
}

}  // namespace ze::api_surface
