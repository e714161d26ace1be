// Schemas as data: a JSON description of every declared type that a tool
// can print and another codec (the platform simulator's) can be driven by.
//
// Type references: a scalar name ("u32", "string", "bytes", ...),
// {"list": T}, {"map": [K, V]} or {"ref": "<full name>"}. Each referenced
// message type is described once under its full name.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>

#include "codec/schema.h"

namespace ze::codec {

// Descriptions accumulate across calls. type_ref hands a declared type to add, add renders its
// fields through fields_json, and fields_json calls type_ref again for each field's type, so one
// call on a root type registers every message type it reaches.
class SchemaRegistry {
 public:
  // Describes T and every type it references; returns T's type reference.
  template <class V>
  std::string type_ref();

  // {"<full name>": {...}, ...}, sorted by name.
  std::string types_json() const;
  std::size_t size() const { return types_.size(); }
  bool contains(std::string_view full_name) const { return types_.find(full_name) != types_.end(); }

 private:
  template <class Owner, class... F>
  std::string fields_json(const std::tuple<F...>& fields);
  template <class T>
  void add();

  // The C++ type is kept to tell a repeat visit from a second type declared under the same name.
  // The text stays empty while the type is still being described.
  struct Entry {
    std::type_index type;
    std::string json;
  };
  // The sorted key makes the output independent of registration order, and std::less<> lets
  // contains() search by string_view without building a string.
  std::map<std::string, Entry, std::less<>> types_;
};

std::string json_quote(std::string_view text);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

// Bool has its own branch because std::to_string would print 1 instead of true, and an enum is
// cast to its wire index first because std::to_string takes no scoped enum.
template <class D>
std::string default_json(const D& value) {
  if constexpr (std::is_same_v<D, ValueInit>) {
    return "null";  // the type's zero value: empty, false, 0 or wire index 0
  } else if constexpr (std::is_same_v<D, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_enum_v<D>) {
    return std::to_string(static_cast<std::uint32_t>(value));
  } else {
    return std::to_string(value);
  }
}
}  // namespace detail

// ByteVec is itself a std::vector, so the list branch excludes it and it falls through to its
// codec's name, "bytes"; a vector of std::string gives {"list": "string"}.
template <class V>
std::string SchemaRegistry::type_ref() {
  if constexpr (Described<V>) {
    // The reference is built from the name alone, so it is usable even when add returns early for
    // a type whose description is still under way.
    add<V>();
    return "{\"ref\": " + json_quote(full_name_of<V>()) + "}";
  } else if constexpr (std::is_same_v<V, std::map<std::string, std::string>>) {
    return "{\"map\": [\"string\", \"string\"]}";
  } else if constexpr (detail::IsVector<V>::value && !std::is_same_v<V, ByteVec>) {
    return "{\"list\": " + type_ref<typename detail::IsVector<V>::Element>() + "}";
  } else {
    return json_quote(ValueCodec<V>::kTypeName);
  }
}

// Renders fields in declaration order, which is also decoding order. The type comes from F::Value,
// so an optional std::string named "note" at index 1 gives {"name": "note", "index": 1, "type":
// "string", "presence": "optional"}. Only defaulted fields get a "default" key.
template <class Owner, class... F>
std::string SchemaRegistry::fields_json(const std::tuple<F...>& fields) {
  std::string out = "[";
  std::apply(
      [&](const F&... f) {
        ((out += (out.size() > 1 ? ", " : "") + std::string("{\"name\": ") + json_quote(f.name) +
                 ", \"index\": " + std::to_string(F::kIndex) + ", \"type\": " +
                 type_ref<typename F::Value>() + ", \"presence\": \"" +
                 (F::kPresence == Presence::required   ? "required"
                  : F::kPresence == Presence::optional ? "optional"
                                                       : "default") +
                 "\"" +
                 (F::kPresence == Presence::defaulted ? ", \"default\": " + detail::default_json(f.default_value)
                                                      : std::string()) +
                 "}"),
         ...);
      },
      fields);
  return out + "]";
}

template <class T>
void SchemaRegistry::add() {
  constexpr auto& schema = kSchemaOf<T>;
  const std::string name(schema.full_name);
  if (auto it = types_.find(name); it != types_.end()) {
    // References carry nothing but the full name, so two types sharing one would be
    // indistinguishable to a reader.
    if (it->second.type != std::type_index(typeid(T))) {
      throw std::logic_error("two types declare the full name " + name);
    }
    return;
  }
  // Reserve the entry first so recursive types terminate.
  types_.emplace(name, Entry{std::type_index(typeid(T)), {}});
  std::string json = "{\"kind\": ";
  if constexpr (KindOf<T>::kStruct) {
    json += "\"struct\", \"name\": " + json_quote(schema.name) + ", \"shape\": \"" +
            (schema.shape == StructShape::fields  ? "fields"
             : schema.shape == StructShape::unit ? "unit"
                                                 : "empty") +
            "\", \"fields\": " + fields_json<T>(schema.fields) + "}";
  } else if constexpr (KindOf<T>::kEnum) {
    // Each variant lists its fields as a struct does, and rendering them registers the types they
    // use.
    json += "\"enum\", \"name\": " + json_quote(schema.name) +
            ", \"open\": " + (schema.openness == Openness::open ? "true" : "false") + ", \"variants\": [";
    bool first = true;
    std::apply(
        [&](const auto&... variant) {
          ((json += (first ? "" : ", ") + std::string("{\"name\": ") + json_quote(variant.name) +
                    ", \"index\": " + std::to_string(variant.kIndex) + ", \"fields\": " +
                    fields_json<typename std::remove_cvref_t<decltype(variant)>::Alternative>(variant.fields) + "}",
            first = false),
           ...);
        },
        schema.variants);
    json += "]}";
  } else {
    // A fieldless enum takes the same form as one with data, with an empty field list per value,
    // so a reader handles both alike.
    json += "\"enum\", \"name\": " + json_quote(schema.name) +
            ", \"open\": " + (schema.openness == Openness::open ? "true" : "false") + ", \"variants\": [";
    bool first = true;
    std::apply(
        [&](const auto&... value) {
          ((json += (first ? "" : ", ") + std::string("{\"name\": ") + json_quote(value.name) +
                    ", \"index\": " + std::to_string(std::remove_cvref_t<decltype(value)>::kIndex) +
                    ", \"fields\": []}",
            first = false),
           ...);
        },
        schema.values);
    json += "]}";
  }
  // Stored only now, since rendering the fields may have added other entries to the map; the
  // placeholder is found again by name.
  types_.find(name)->second.json = std::move(json);
}

}  // namespace ze::codec
