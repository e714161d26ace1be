// The shape the layered error types share: a value holding one of its
// alternatives (plain structs), made implicitly from any of them and read by
// type. Each error type adds its own texts and retry decisions.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace ze {

template <class... Alternatives>
class VariantError {
 public:
  using Variant = std::variant<Alternatives...>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  VariantError(V&& value) : value_(std::forward<V>(value)) {}

  const Variant& value() const { return value_; }
  Variant take() && { return std::move(value_); }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&value_);
  }

 protected:
  Variant value_;
};

}  // namespace ze
