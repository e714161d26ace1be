// What a decoded value owns beyond its own object, counted as a decode
// charges it: a text, URL or byte vector its length, a list its count times
// the element's size plus what each element owns. Decoding a value's
// encoding charges exactly owned_bytes of the result. Code that holds
// decoded values for a while (queues of progress events) weighs them by it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/schema.h"

namespace ze::codec {

template <class V>
std::uint64_t owned_bytes(const V& value);

namespace detail {

template <class V>
struct IsList : std::false_type {};
template <class E>
struct IsList<std::vector<E>> : std::true_type {};

template <class Owner, class... F>
std::uint64_t owned_bytes_of_fields(const Owner& value, const std::tuple<F...>& fields) {
  std::uint64_t total = 0;
  std::apply([&](const F&... f) { ((total = saturating_add(total, owned_bytes(value.*(f.member)))), ...); },
             fields);
  return total;
}

template <class T, class... V>
std::uint64_t owned_bytes_of_variant(const T& value, const std::tuple<V...>& variants) {
  std::uint64_t total = 0;
  std::apply(
      [&](const V&... variant) {
        (void)((std::holds_alternative<typename V::Alternative>(value)
                    ? (total = owned_bytes_of_fields(std::get<typename V::Alternative>(value), variant.fields), true)
                    : false) ||
               ...);
      },
      variants);
  return total;
}

}  // namespace detail

template <class V>
std::uint64_t owned_bytes(const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    return value.size();
  } else if constexpr (std::is_same_v<V, ByteVec>) {
    return value.size();
  } else if constexpr (std::is_same_v<V, PathBytes>) {
    return value.bytes.size();
  } else if constexpr (std::is_same_v<V, url::Url>) {
    return value.href().size();
  } else if constexpr (std::is_same_v<V, RegionSlug>) {
    return value.as_str().size();
  } else if constexpr (IsOptional<V>::value) {
    return value ? owned_bytes(*value) : 0;
  } else if constexpr (detail::IsList<V>::value) {
    std::uint64_t total = value.size() * sizeof(typename V::value_type);
    for (const auto& element : value) total = saturating_add(total, owned_bytes(element));
    return total;
  } else if constexpr (std::is_same_v<V, std::map<std::string, std::string>>) {
    std::uint64_t total = 0;
    for (const auto& [key, text] : value) total = saturating_add(total, key.size() + text.size());
    return total;
  } else if constexpr (Described<V>) {
    if constexpr (KindOf<V>::kStruct) {
      return detail::owned_bytes_of_fields(value, kSchemaOf<V>.fields);
    } else if constexpr (KindOf<V>::kEnum) {
      return detail::owned_bytes_of_variant(value, kSchemaOf<V>.variants);
    } else {
      return 0;
    }
  } else {
    return 0;  // scalars, UUIDs, fixed arrays, the unit value
  }
}

}  // namespace ze::codec
