// A small value-or-error type in the shape of std::expected, so that failures travel as values
// across module boundaries.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace host {

template <class E>
struct Unexpected {
  E error;
};

// The decayed type lets unexpected("text") produce Unexpected<const char*>, which the converting
// constructor below then turns into a std::string error.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Index 0 always holds the value and index 1 the error; a default-constructed Result is a
  // success holding a value-initialized T.
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Implicit so that a function can simply return a T. The explicit index keeps construction
  // unambiguous even when T and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The assert only fires in debug builds; with NDEBUG a wrong-state std::get throws
  // std::bad_variant_access instead.
  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // The rvalue overloads move the payload out, as in std::move(ok).error() when an error is passed
  // on to another Result.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

  // Returns a copy of the value on success; otherwise the fallback is converted to T.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// No variant here: a flag marks failure and error_ is value-initialized even on success, so E must
// be default-constructible.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : error_(std::move(u.error)), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  // Only checks the state; there is nothing to return.
  void value() const { assert(has_value()); }

  E& error() & {
    assert(failed_);
    return error_;
  }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace host
