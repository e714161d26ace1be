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
  // Enters `full_name` for `type` before its description is built, so
  // recursive types terminate; false when it is already described. Throws
  // std::logic_error when another type has the same full name.
  bool reserve(std::string_view full_name, std::type_index type);
  void set_json(std::string_view full_name, std::string json);

  struct Entry {
    std::type_index type;
    std::string json;
  };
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

// The string building is out of line, so describing a type costs little
// code however many fields it has.
void append_field_json(std::string& out, std::string_view name, std::uint32_t index, const std::string& type,
                       Presence presence, const std::string& default_json);
void append_variant_json(std::string& out, std::string_view name, std::uint32_t index, const std::string& fields);
std::string struct_json(std::string_view name, StructShape shape, const std::string& fields);
// {"kind": "enum", "name": ..., "open": ..., "variants": [   (closed by the caller)
std::string enum_json_start(std::string_view name, Openness openness);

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

template <class V>
std::string SchemaRegistry::type_ref() {
  if constexpr (Described<V>) {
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

template <class Owner, class... F>
std::string SchemaRegistry::fields_json(const std::tuple<F...>& fields) {
  std::string out = "[";
  std::apply(
      [&](const F&... f) {
        (detail::append_field_json(out, f.name, F::kIndex, type_ref<typename F::Value>(), F::kPresence,
                                   F::kPresence == Presence::defaulted ? detail::default_json(f.default_value)
                                                                       : std::string()),
         ...);
      },
      fields);
  return out + "]";
}

template <class T>
void SchemaRegistry::add() {
  constexpr auto& schema = kSchemaOf<T>;
  if (!reserve(schema.full_name, std::type_index(typeid(T)))) return;
  std::string json;
  if constexpr (KindOf<T>::kStruct) {
    json = detail::struct_json(schema.name, schema.shape, fields_json<T>(schema.fields));
  } else if constexpr (KindOf<T>::kEnum) {
    json = detail::enum_json_start(schema.name, schema.openness);
    std::apply(
        [&](const auto&... variant) {
          (detail::append_variant_json(
               json, variant.name, variant.kIndex,
               fields_json<typename std::remove_cvref_t<decltype(variant)>::Alternative>(variant.fields)),
           ...);
        },
        schema.variants);
    json += "]}";
  } else {
    json = detail::enum_json_start(schema.name, schema.openness);
    std::apply(
        [&](const auto&... value) {
          (detail::append_variant_json(json, value.name, std::remove_cvref_t<decltype(value)>::kIndex, "[]"), ...);
        },
        schema.values);
    json += "]}";
  }
  set_json(schema.full_name, std::move(json));
}

}  // namespace ze::codec
