/*
 * Wraps one variant that holds a success at index 0 or an error at index 1, so callers test ok()
 * before reaching for either side.
 */
#pragma once
// A value or an error, for operations that report failure by return value.
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace harbinet {

template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Any G that converts to E will do: unexpected("bad") carries a const char* and can become a
  // std::string error.
  template <class G>
  Result(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access on the wrong side.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// For operations with no value to give back.
struct Unit {};

}  // namespace harbinet
