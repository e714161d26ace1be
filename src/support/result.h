// Result<T, E>: a value or an error, with std::expected's member names.
//
// g++ 12 in C++20 mode has no std::expected; this is the subset we use.
// Failures are values throughout the core: a function that can fail
// returns Result, and only the Python binding turns errors into exceptions.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace ze {

// Marks a value as an error, so that a Result built from it takes the error side even where T and
// E are the same type.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }
  const E& error() const& { return error_; }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Shorthand for `return fail(SomeError{...});`.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  // The decay strips reference and const, so the wrapper owns its error: an lvalue is copied in,
  // an rvalue is moved.
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Takes what T can be built from, such as a string literal for a std::string. Result and T
  // themselves are excluded, which leaves them to the copy, move and plain value constructors.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  Result(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The caller checks has_value() first: on an error get_if gives null and the dereference is
  // undefined, with no exception. Moving the value out does not change has_value().
  T& value() & { return *std::get_if<0>(&state_); }
  T&& value() && { return std::move(*std::get_if<0>(&state_)); }
  const T& value() const& { return *std::get_if<0>(&state_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The mirror of value(): valid only while the Result holds an error.
  E& error() & { return *std::get_if<1>(&state_); }
  E&& error() && { return std::move(*std::get_if<1>(&state_)); }
  const E& error() const& { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, E> state_;
};

// A variant cannot hold void, so success is the empty optional and a default-constructed Result
// has succeeded.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Unexpected<G> error) : error_(std::in_place, std::move(error).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & { return *error_; }
  E&& error() && { return std::move(*error_); }
  const E& error() const& { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace ze
