// Methods of the object classes, declared once each.
//
// A method is one declaration beside its body; the C entry point, the row
// of the class's method table and the text signature all follow from it:
//
//   // Machine.logs(path, limit=200, stream=None)
//   Async<std::vector<rpc::LogEntry>> logs(const MachineHandle& machine, std::string path,
//                                          std::uint32_t limit, std::optional<LogStream> stream) {
//     auto id = parse_id_arg("machine id", ...);
//     if (!id) return refuse(std::move(id).error());  // fails the awaitable, starts nothing
//     return [machine, ...](auto done) { core::logs(..., std::move(done)); };
//   }
//   constexpr auto kLogs = method<&logs>(kMachineClass, "logs", "Recent log lines ...",
//                                        arg("path"), arg("limit", 200), arg("stream"));
//
// and the class lists it: `method_table<kLogs, ...>()`.
//
// The body's parameter types decide the conversion of each argument
// (values.h: Conv<T>); `arg(name)` gives its name and `arg(name, literal)`
// a literal default (an integer or a bool). An optional type (std::optional)
// takes None and absence alike and shows "=None". The first parameter of an
// instance method's body is the object's state (SelfState below); a
// `static_method` has none and captures only its arguments.
//
// What a body returns decides what the caller gets:
//   Async<T>                   an asyncio future resolving to Conv<T> of the
//                              core's value (or failing with a ZeError);
//                              `refuse(error)` fails it without starting work
//   Result<T, core::ZeError>   a synchronous result, the error raised at once
//   PyResult<PyObject*>        a synchronous result made by the body itself
//   any other T                Conv<T> of the value, synchronously
//
// Argument matching, the self check and argument conversion happen here,
// in that order, on the caller's thread with the interpreter lock held; a
// body runs only once all of them passed.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "binding/async_call.h"
#include "binding/call.h"
#include "binding/classes.h"
#include "binding/errors.h"
#include "binding/surface.h"
#include "binding/values.h"
#include "sdk_core/errors/ze_error.h"

namespace ze::binding {

// --- asynchronous results ---

// A refusal made before any I/O: the method still returns its awaitable,
// which fails with `error` when awaited.
struct Refusal {
  core::ZeError error;
};
inline Refusal refuse(core::ZeError error) { return Refusal{std::move(error)}; }

// The value type a conversion step takes: the parameter of `convert`.
template <class Convert>
struct ConvertInput : ConvertInput<decltype(&Convert::operator())> {};
template <class C, class R, class A>
struct ConvertInput<R (C::*)(A) const> {
  using type = std::remove_cvref_t<A>;
};
template <class C, class R, class A>
struct ConvertInput<R (C::*)(A)> {
  using type = std::remove_cvref_t<A>;
};
template <class R, class A>
struct ConvertInput<R (*)(A)> {
  using type = std::remove_cvref_t<A>;
};

// A core value passed on as it is.
template <class T>
struct Unchanged {
  Result<T, core::ZeError> operator()(T value) const { return value; }
};

// What an asynchronous body hands back: the core call to start (anything
// callable with a core::Completion) or a Refusal. A call whose core value
// is not yet the T that Python sees names the step that makes it one:
// `convert` takes the core's value and returns Result<T, core::ZeError>; it
// runs on the runtime thread that finishes the call (so it may also refuse
// the value), and the Python object is made later on the loop's thread.
//
// A call that hands the caller's data over (a write, a resize, a file
// write) says so with handed_over(): the process's exit lets it run on
// where it gives up every other call still pending on a live loop, unless
// its caller has cancelled it (AtExit::run_on).
template <class T>
class Async {
 public:
  template <class Start, class Convert = Unchanged<T>,
            class From = typename ConvertInput<Convert>::type>
    requires std::invocable<Start&, core::Completion<From>>
  Async(Start start, Convert convert = {})  // NOLINT: implicit, so a body returns its lambda
      : launch_([start = std::move(start), convert = std::move(convert)](AtExit at_exit) mutable
                -> PyResult<PyObject*> { return start_async<From>(convert, start, at_exit); }) {}

  Async(Refusal refusal) : launch_(std::move(refusal.error)) {}  // NOLINT: implicit

  Async handed_over() && {
    at_exit_ = AtExit::run_on;
    return std::move(*this);
  }

  // Creates the caller's future and starts the call (or schedules the
  // refusal). Caller's thread, interpreter lock held.
  PyResult<PyObject*> launch() && {
    if (auto* refusal = std::get_if<core::ZeError>(&launch_)) return refuse_async<T>(std::move(*refusal));
    return std::get<Launch>(launch_)(at_exit_);
  }

 private:
  using Launch = std::function<PyResult<PyObject*>(AtExit)>;
  std::variant<Launch, core::ZeError> launch_;
  AtExit at_exit_ = AtExit::give_up;
};

// --- parameters ---

struct NoDefault {};

template <class D>
struct Arg {
  const char* name;
  D fallback;
};

constexpr Arg<NoDefault> arg(const char* name) { return {name, {}}; }
template <class D>
  requires(std::is_integral_v<D>)
constexpr Arg<D> arg(const char* name, D fallback) {
  return {name, fallback};
}

// The object state a method body receives first. Specialised per instance
// layout (objects/object.h for the client and its namespaces): `of` checks
// `self` against `cls` (a subclass passes) and gives the state in place.
template <class S>
struct SelfState;

namespace method_detail {

template <class F>
struct Signature;
template <class R, class... Ps>
struct Signature<R (*)(Ps...)> {
  using Result = R;
  using Params = std::tuple<Ps...>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsAsync : std::false_type {};
template <class T>
struct IsAsync<Async<T>> : std::true_type {};

template <class T>
struct IsZeResult : std::false_type {};
template <class T>
struct IsZeResult<Result<T, core::ZeError>> : std::true_type {};

// The default as a Python literal ("200", "False", "None"); empty for a
// required parameter.
template <class P, class D>
std::string default_literal(const Arg<D>& a) {
  if constexpr (std::is_same_v<D, bool>) {
    return a.fallback ? "True" : "False";
  } else if constexpr (std::is_integral_v<D>) {
    return std::to_string(a.fallback);
  } else if constexpr (IsOptional<P>::value) {
    return "None";
  } else {
    return {};
  }
}

// "name", "name=200", "name=False" or "name=None".
template <class P, class D>
std::string param_text(const Arg<D>& a) {
  std::string out = a.name;
  if (std::string fallback = default_literal<P>(a); !fallback.empty()) out += "=" + fallback;
  return out;
}

// What a body's return type says of the method's result (see the top of
// this file); a body that makes its own Python object says nothing.
template <class R>
struct ResultOf {
  static ResultSurface of() { return {SurfaceType<R>::of(), false}; }
};
template <class T>
struct ResultOf<Async<T>> {
  static ResultSurface of() { return {SurfaceType<T>::of(), true}; }
};
template <class T>
struct ResultOf<Result<T, core::ZeError>> {
  static ResultSurface of() { return {SurfaceType<T>::of(), false}; }
};
template <>
struct ResultOf<PyResult<PyObject*>> {
  static ResultSurface of() { return {}; }
};

template <class P, class D>
constexpr bool has_default() {
  return !std::is_same_v<D, NoDefault> || IsOptional<P>::value;
}

// One parameter's value: the slot's value, its default, or the named
// conversion error.
template <class P, class D>
PyResult<P> convert_slot(PyObject* slot, const Arg<D>& a) {
  if constexpr (IsOptional<P>::value) {
    // A literal default on an optional parameter is only shown: absence
    // and None both leave it empty, and the body reads the default.
    return extract_optional_arg<typename P::value_type>(slot, a.name);
  } else if constexpr (std::is_same_v<D, NoDefault>) {
    return extract_arg<P>(slot, a.name);
  } else {
    // None is no stand-in for the literal: it is refused by the type.
    return extract_arg_or_default<P>(slot, a.name, static_cast<P>(a.fallback));
  }
}

template <class R>
PyResult<PyObject*> finish(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (IsAsync<T>::value) {
    return std::move(result).launch();
  } else if constexpr (std::is_same_v<T, PyResult<PyObject*>>) {
    return std::move(result);
  } else if constexpr (IsZeResult<T>::value) {
    if (!result) return fail(ze_error_to_py(std::move(result).error()));
    return Conv<typename T::value_type>::into_py(std::move(result).value());
  } else {
    return Conv<T>::into_py(std::move(result));
  }
}

}  // namespace method_detail

// What a body receives before its arguments: the object's state, nothing
// (a static method), or the class being instantiated (a constructor).
enum class Receiver : std::uint8_t { instance, none, type };

template <auto Body, Receiver Kind, class... Ds>
struct MethodDecl {
  using Sig = method_detail::Signature<decltype(Body)>;
  static constexpr auto kBody = Body;
  static constexpr Receiver kKind = Kind;
  static constexpr std::size_t kOffset = Kind == Receiver::none ? 0 : 1;
  static constexpr std::size_t kArity = sizeof...(Ds);
  static_assert(std::tuple_size_v<typename Sig::Params> == kOffset + kArity,
                "a method declaration names every parameter of its body");
  template <std::size_t I>
  using Param = std::remove_cvref_t<std::tuple_element_t<kOffset + I, typename Sig::Params>>;

  ClassDef* cls;
  const char* name;
  const char* doc;
  std::tuple<Arg<Ds>...> args;
  std::array<const char*, kArity + 1> names;  // one spare: no zero-length array

  constexpr MethodDecl(ClassDef& c, const char* n, const char* d, Arg<Ds>... a)
      : cls(&c), name(n), doc(d), args(a...), names{a.name..., nullptr} {}

  // Parameters without a default must all come first.
  template <std::size_t... I>
  constexpr std::size_t required(std::index_sequence<I...>) const {
    std::size_t count = 0;
    ((count += method_detail::has_default<Param<I>, Ds>() ? 0 : 1), ...);
    return count;
  }
  constexpr std::size_t required() const { return required(std::index_sequence_for<Ds...>{}); }

  ParameterTable table() const {
    return ParameterTable{cls->name, name, ParamNames{names.data(), sizeof(const char*), kArity},
                          required(), {}, nullptr};
  }

  template <std::size_t... I>
  std::string params_text(std::index_sequence<I...>) const {
    std::string out = Kind == Receiver::instance ? "$self" : "";
    ((out += (out.empty() ? "" : ", ") + method_detail::param_text<Param<I>>(std::get<I>(args))), ...);
    return out;
  }
  // "name($self, a, b=200)\n--\n\ndoc" ("Class(a, b=None)..." for a
  // constructor): CPython splits it into __text_signature__ and __doc__.
  std::string doc_text() const {
    return signature_doc(Kind == Receiver::type ? cls->name : name,
                         params_text(std::index_sequence_for<Ds...>{}), doc);
  }

  // The declaration as the surface description sees it.
  template <std::size_t... I>
  MethodSurface surface(std::index_sequence<I...>) const {
    constexpr MethodKind kind = Kind == Receiver::instance ? MethodKind::instance
                                : Kind == Receiver::none   ? MethodKind::static_method
                                                           : MethodKind::constructor;
    MethodSurface s{cls->name, name, doc, kind, {}, method_detail::ResultOf<typename Sig::Result>::of()};
    (s.params.push_back(ParamSurface{std::get<I>(args).name, SurfaceType<Param<I>>::of(),
                                     method_detail::default_literal<Param<I>>(std::get<I>(args))}),
     ...);
    return s;
  }
  MethodSurface surface() const { return surface(std::index_sequence_for<Ds...>{}); }
};

// An instance method: the body's first parameter is the object's state.
template <auto Body, class... Ds>
constexpr auto method(ClassDef& cls, const char* name, const char* doc, Arg<Ds>... args) {
  return MethodDecl<Body, Receiver::instance, Ds...>(cls, name, doc, args...);
}

// A static method: the body takes the arguments only.
template <auto Body, class... Ds>
constexpr auto static_method(ClassDef& cls, const char* name, const char* doc, Arg<Ds>... args) {
  return MethodDecl<Body, Receiver::none, Ds...>(cls, name, doc, args...);
}

namespace method_detail {

template <class Decl>
using FirstParam = std::remove_cvref_t<std::tuple_element_t<0, typename Decl::Sig::Params>>;

// The self check and the conversion of every argument, then the body.
// `slots` holds the matched arguments.
template <const auto& D, std::size_t... I>
PyResult<PyObject*> run(PyObject* self, std::span<PyObject*> slots, std::index_sequence<I...>) {
  using Decl = std::remove_cvref_t<decltype(D)>;
  [[maybe_unused]] const void* state = nullptr;
  if constexpr (Decl::kKind == Receiver::instance) {
    auto s = SelfState<FirstParam<Decl>>::of(self, *D.cls);
    if (!s) return fail(std::move(s).error());
    state = *s;
  }
  std::tuple<std::optional<typename Decl::template Param<I>>...> values;
  std::optional<PyErr> error;
  [[maybe_unused]] auto convert_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (error) return;
    auto v = convert_slot<typename Decl::template Param<J>>(slots[J], std::get<J>(D.args));
    if (!v) {
      error.emplace(std::move(v).error());
      return;
    }
    std::get<J>(values).emplace(std::move(*v));
  };
  (convert_one(std::integral_constant<std::size_t, I>{}), ...);
  if (error) return fail(std::move(*error));
  if constexpr (Decl::kKind == Receiver::instance) {
    return finish(Decl::kBody(*static_cast<const FirstParam<Decl>*>(state), std::move(*std::get<I>(values))...));
  } else if constexpr (Decl::kKind == Receiver::type) {
    return finish(Decl::kBody(reinterpret_cast<PyTypeObject*>(self), std::move(*std::get<I>(values))...));
  } else {
    return finish(Decl::kBody(std::move(*std::get<I>(values))...));
  }
}

template <const auto& D>
PyResult<PyObject*> call(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  using Decl = std::remove_cvref_t<decltype(D)>;
  std::array<PyObject*, Decl::kArity + 1> slots{};
  std::span<PyObject*> used(slots.data(), Decl::kArity);
  if (auto r = match_vector(D.table(), args, nargsf, kwnames, used); !r) return fail(std::move(r).error());
  return run<D>(self, used, std::make_index_sequence<Decl::kArity>{});
}

template <const auto& D>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return enter([&] { return call<D>(self, args, nargsf, kwnames); });
}

template <const auto& D>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return enter([&] {
    using Decl = std::remove_cvref_t<decltype(D)>;
    return run<D>(self, std::span<PyObject*>(), std::make_index_sequence<Decl::kArity>{});
  });
}

template <const auto& D>
PyMethodDef row() {
  using Decl = std::remove_cvref_t<decltype(D)>;
  // The text lives with the class, which is never destroyed.
  static const std::string doc = D.doc_text();
  static_assert(Decl::kKind != Receiver::type, "a constructor is no method table row");
  int flags = Decl::kKind == Receiver::instance ? 0 : METH_STATIC;
  PyCFunction entry = nullptr;
  if constexpr (Decl::kArity == 0) {
    flags |= METH_NOARGS;
    entry = &noargs_entry<D>;
  } else {
    flags |= METH_FASTCALL | METH_KEYWORDS;
    entry = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<D>));
  }
  return PyMethodDef{D.name, entry, flags, doc.c_str()};
}

// An entry of a method table: one declaration, or a group of them.
template <class T>
concept RowGroup = requires { T::kRowCount; };

template <const auto& D>
constexpr std::size_t row_count() {
  using T = std::remove_cvref_t<decltype(D)>;
  if constexpr (RowGroup<T>) {
    return T::kRowCount;
  } else {
    return 1;
  }
}

template <const auto& D, std::size_t I>
constexpr const auto& decl_at() {
  using T = std::remove_cvref_t<decltype(D)>;
  if constexpr (RowGroup<T>) {
    return D.template row<I>();
  } else {
    return D;
  }
}

template <const auto& D, std::size_t... I>
void put_rows(PyMethodDef*& out, std::index_sequence<I...>) {
  ((*out++ = row<decl_at<D, I>()>()), ...);
}

template <const auto& D, std::size_t... I>
void report_rows(SurfaceListener& listener, std::index_sequence<I...>) {
  (listener.method(decl_at<D, I>().surface()), ...);
}

}  // namespace method_detail

// Part of a method table, for a class whose methods are declared in
// several files: each file gives its rows, in the order given, and the
// class joins them (join_method_rows). An entry may also be a group of
// rows declared as one (the close protocol of objects/resource_object.h):
// a type with `kRowCount` and `row<I>()`, the I-th declaration.
template <const auto&... Decls>
std::span<const PyMethodDef> method_rows() {
  static const auto rows = [] {
    std::array<PyMethodDef, (method_detail::row_count<Decls>() + ... + 0)> r{};
    PyMethodDef* out = r.data();
    (method_detail::put_rows<Decls>(out, std::make_index_sequence<method_detail::row_count<Decls>()>{}), ...);
    return r;
  }();
  if (SurfaceListener* listener = surface_listener()) {
    (method_detail::report_rows<Decls>(*listener, std::make_index_sequence<method_detail::row_count<Decls>()>{}),
     ...);
  }
  return rows;
}

// The method table of a class, in the order given; built once and kept for
// the life of the process.
template <const auto&... Decls>
PyMethodDef* method_table() {
  std::span<const PyMethodDef> rows = method_rows<Decls...>();
  static std::vector<PyMethodDef> table = [rows] {
    std::vector<PyMethodDef> t(rows.begin(), rows.end());
    t.push_back({nullptr, nullptr, 0, nullptr});
    return t;
  }();
  return table.data();
}

// The method table made of `parts`, in the order given; kept for the life
// of the process, as the class that holds it is.
inline PyMethodDef* join_method_rows(std::initializer_list<std::span<const PyMethodDef>> parts) {
  auto* table = new std::vector<PyMethodDef>();
  for (std::span<const PyMethodDef> part : parts) table->insert(table->end(), part.begin(), part.end());
  table->push_back({nullptr, nullptr, 0, nullptr});
  return table->data();
}

// A constructor (tp_new) declared like a method: the body takes the class
// being instantiated and the converted arguments and returns the instance.
// Its signature heads the class's docstring (constructor_doc).
template <auto Body, class... Ds>
constexpr auto constructor(ClassDef& cls, const char* doc, Arg<Ds>... args) {
  return MethodDecl<Body, Receiver::type, Ds...>(cls, "__new__", doc, args...);
}

template <const auto& D>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return enter([&]() -> PyResult<PyObject*> {
    using Decl = std::remove_cvref_t<decltype(D)>;
    std::array<PyObject*, Decl::kArity + 1> slots{};
    std::span<PyObject*> used(slots.data(), Decl::kArity);
    if (auto r = match_tuple(D.table(), args, kwargs, used); !r) return fail(std::move(r).error());
    return method_detail::run<D>(reinterpret_cast<PyObject*>(type), used,
                                 std::make_index_sequence<Decl::kArity>{});
  });
}

// The class docstring with the constructor's signature line.
template <const auto& D>
const char* constructor_doc() {
  static const std::string doc = D.doc_text();
  // The class build asks for this text, so the constructor is reported
  // with the class.
  if (SurfaceListener* listener = surface_listener()) listener->method(D.surface());
  return doc.c_str();
}

}  // namespace ze::binding
