// The module's surface as data: the Python type of every value kind the
// binding converts, and what a class build reports about its tables.
//
// The build's surface generator (tools/api_surface) installs a listener,
// imports the module and renders the surface description from what the
// class builds report: the record tables and the method declarations,
// the very tables the classes are built from. The module itself installs
// no listener; without one a class build only tests a null pointer.
//
//   SurfaceType<std::optional<std::vector<rpc::Region>>>::of()
//     -> optional(list(record "Region"))
//
// A C++ type that does not say its Python type (a body that makes its own
// Python object, an argument read as a bare object) gives no TypeSurface;
// the generator takes those from its own table and refuses to write a
// description with a gap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::core::guest {
class ShellSession;
class ByteSession;
class UdpForward;
class LocalForward;
}  // namespace ze::core::guest

namespace ze::binding {

// The results and arguments that make or take objects
// (objects/resource_object.h, objects/machine_handle.h,
// streams/stream_class.h).
template <class T>
struct NewStream;
template <class State>
class NewResource;
struct Ignored;
class MachineHandle;

// One Python type. `kind` is one of: "str", "int", "float", "bool",
// "bytes", "none", "any", "optional", "list", "map", "record", "enum",
// "object", "stream".
struct TypeSurface {
  std::string kind;
  std::string name;           // record, enum, object or stream class
  int bits = 0;               // int: width of the native value (64, 32, 16)
  bool is_signed = false;     // int
  std::optional<bool> always;  // bool: the one value it always has
  std::vector<TypeSurface> args;  // optional, list, stream: the item; map: key and value
};

namespace surface {

TypeSurface scalar(const char* kind);
TypeSurface text();
TypeSurface integer(int bits, bool is_signed);
TypeSurface named(const char* kind, const char* name);
TypeSurface wrap(const char* kind, TypeSurface item);
TypeSurface map(TypeSurface key, TypeSurface value);
const char* record_name(const RecordClass& c);

}  // namespace surface

// The Python type of T; std::nullopt where T does not say it.
template <class T, class = void>
struct SurfaceType {
  static std::optional<TypeSurface> of() { return std::nullopt; }
};

template <>
struct SurfaceType<std::string> {
  static std::optional<TypeSurface> of() { return surface::text(); }
};
template <class I>
struct SurfaceType<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::optional<TypeSurface> of() { return surface::integer(8 * sizeof(I), std::is_signed_v<I>); }
};
template <>
struct SurfaceType<double> {
  static std::optional<TypeSurface> of() { return surface::scalar("float"); }
};
template <>
struct SurfaceType<bool> {
  static std::optional<TypeSurface> of() { return surface::scalar("bool"); }
};
template <>
struct SurfaceType<std::monostate> {
  static std::optional<TypeSurface> of() { return surface::scalar("none"); }
};
template <>
struct SurfaceType<Bytes> {
  static std::optional<TypeSurface> of() { return surface::scalar("bytes"); }
};
template <>
struct SurfaceType<StrMap> {
  static std::optional<TypeSurface> of() { return surface::map(surface::text(), surface::text()); }
};
template <>
struct SurfaceType<StrPairs> {
  static std::optional<TypeSurface> of() { return surface::map(surface::text(), surface::text()); }
};

template <class E>
struct SurfaceType<E, std::void_t<decltype(EnumTraits<E>::id)>> {
  static std::optional<TypeSurface> of() { return surface::named("enum", enum_class_name(EnumTraits<E>::id)); }
};

template <RecordValue R>
struct SurfaceType<R> {
  static std::optional<TypeSurface> of() {
    return surface::named("record", surface::record_name(RecordTraits<R>::record_class()));
  }
};

template <class T>
struct SurfaceType<std::optional<T>> {
  static std::optional<TypeSurface> of() {
    auto item = SurfaceType<T>::of();
    if (!item) return std::nullopt;
    return surface::wrap("optional", std::move(*item));
  }
};

template <class T>
struct SurfaceType<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static std::optional<TypeSurface> of() {
    auto item = SurfaceType<T>::of();
    if (!item) return std::nullopt;
    return surface::wrap("list", std::move(*item));
  }
};

// A stream class's instance. Its class is named after the method that
// makes it (`Machine.tail_logs` makes a `MachineTailLogsStream`); the
// generator fills the name in.
template <class T>
struct SurfaceType<NewStream<T>> {
  static std::optional<TypeSurface> of() {
    auto item = SurfaceType<T>::of();
    if (!item) return std::nullopt;
    return surface::wrap("stream", std::move(*item));
  }
};

template <>
struct SurfaceType<MachineHandle> {
  static std::optional<TypeSurface> of() { return surface::named("object", "Machine"); }
};
template <>
struct SurfaceType<NewResource<core::guest::ShellSession>> {
  static std::optional<TypeSurface> of() { return surface::named("object", "ShellSession"); }
};
template <>
struct SurfaceType<NewResource<core::guest::ByteSession>> {
  static std::optional<TypeSurface> of() { return surface::named("object", "ByteStream"); }
};
template <>
struct SurfaceType<NewResource<core::guest::UdpForward>> {
  static std::optional<TypeSurface> of() { return surface::named("object", "UdpForward"); }
};
template <>
struct SurfaceType<NewResource<core::guest::LocalForward>> {
  static std::optional<TypeSurface> of() { return surface::named("object", "PortForward"); }
};
// Taken and ignored: anything goes.
template <>
struct SurfaceType<Ignored> {
  static std::optional<TypeSurface> of() { return surface::scalar("any"); }
};

// A method's result: what the awaitable resolves to (asynchronous) or what
// the call returns.
struct ResultSurface {
  std::optional<TypeSurface> type;  // nullopt: the body makes its own Python object
  bool is_async = false;
};

struct ParamSurface {
  const char* name;
  std::optional<TypeSurface> type;
  std::string fallback;  // the default as a Python literal ("None", "200", "False"); empty: required
};

enum class MethodKind : std::uint8_t { instance, static_method, constructor };

struct MethodSurface {
  const char* owner;  // the class's name
  const char* name;   // "__new__" for a constructor
  const char* doc;
  MethodKind kind;
  std::vector<ParamSurface> params;
  ResultSurface result;
};

// Hears about each class as it is built. Called with the interpreter lock
// held, during the first build of each class.
class SurfaceListener {
 public:
  virtual ~SurfaceListener() = default;
  virtual void record_class(const RecordClass& record) = 0;
  virtual void method(MethodSurface method) = 0;
};

// The listener, if one is installed (never in the module as loaded by an
// application).
SurfaceListener* surface_listener();
// Installs `listener` (null removes it). Before the classes are built;
// `listener` must outlive the builds.
void set_surface_listener(SurfaceListener* listener);

}  // namespace ze::binding
