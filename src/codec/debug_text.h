// The diagnostic (debug) form of any declared message type, driven by its
// schema: `Name { field: value, ... }` for structs and variants with fields,
// `Name(value)` for a newtype variant, the name alone for a unit variant,
// `Unknown(n)` for an open enum's unknown index; texts quoted, optionals as
// None / Some(...), lists in square brackets, UUIDs hyphenated.
//
// Used in log fields and inside other texts; only files that print a
// message include it.
#pragma once

#include <cstdio>
#include <string>

#include "codec/schema.h"
#include "support/debug_text.h"

namespace ze::codec {

template <class V>
void append_debug(std::string& out, const V& value);

namespace detail {

inline void append_uuid(std::string& out, const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 15];
  }
}

template <class Owner, class... F>
void append_fields(std::string& out, std::string_view name, const std::tuple<F...>& fields, const Owner& value) {
  out += name;
  if constexpr (sizeof...(F) == 0) {
    return;
  } else if constexpr (sizeof...(F) == 1 && std::tuple_element_t<0, std::tuple<F...>>::kIndex == 0) {
    // A newtype variant holds its value under the variant's own name.
    const auto& f = std::get<0>(fields);
    if (f.name == name) {
      out += '(';
      append_debug(out, value.*(f.member));
      out += ')';
      return;
    }
  }
  out += " {";
  bool first = true;
  std::apply(
      [&](const F&... f) {
        ((out += first ? " " : ", ", first = false, out += f.name, out += ": ", append_debug(out, value.*(f.member))),
         ...);
      },
      fields);
  out += " }";
}

}  // namespace detail

template <class V>
void append_debug(std::string& out, const V& value) {
  if constexpr (IsOptional<V>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *value);
      out += ')';
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    debug::append_quoted(out, value);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, double>) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    out += text;
  } else if constexpr (std::is_integral_v<V>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<V, Uuid>) {
    detail::append_uuid(out, value);
  } else if constexpr (std::is_same_v<V, RegionSlug>) {
    debug::append_quoted(out, value.as_str());
  } else if constexpr (std::is_same_v<V, url::Url>) {
    debug::append_quoted(out, value.href());
  } else if constexpr (std::is_same_v<V, PathBytes>) {
    debug::append_quoted_path(out, value.bytes);
  } else if constexpr (std::is_same_v<V, Unit>) {
    out += "()";
  } else if constexpr (Described<V>) {
    constexpr auto& schema = kSchemaOf<V>;
    if constexpr (KindOf<V>::kStruct) {
      detail::append_fields(out, schema.name, schema.fields, value);
    } else if constexpr (KindOf<V>::kUnitEnum) {
      const std::string_view name = schema.name_of(value);
      if (name.empty()) {
        out += "Unknown(" + std::to_string(static_cast<std::uint32_t>(value)) + ")";
      } else {
        out += name;
      }
    } else {
      std::visit(
          [&](const auto& alternative) {
            using A = std::remove_cvref_t<decltype(alternative)>;
            if constexpr (std::is_same_v<A, Unknown>) {
              out += "Unknown(" + std::to_string(alternative.index) + ")";
            } else {
              constexpr std::size_t position =
                  detail::VariantPositionIn<A, std::remove_cvref_t<decltype(schema.variants)>>::value;
              const auto& variant = std::get<position>(schema.variants);
              detail::append_fields(out, variant.name, variant.fields, alternative);
            }
          },
          static_cast<const typename V::variant&>(value));
    }
  } else {
    // Lists (a byte vector prints as a list of numbers too).
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, item);
    }
    out += ']';
  }
}

template <class V>
std::string debug_string(const V& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace ze::codec
