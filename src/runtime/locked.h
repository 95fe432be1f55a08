#pragma once
// A value behind its own lock, reached only through a callable that runs
// while the lock is held. With std::shared_mutex, `read` takes the lock
// shared so readers run together.
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace harbinet {

template <class T, class Mutex = std::mutex>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs f(T&) under the exclusive lock and answers its result.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  // Runs f(const T&) under the shared lock (exclusive for a plain mutex).
  template <class F>
  decltype(auto) read(F&& f) const {
    if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
      std::shared_lock lock(mutex_);
      return std::forward<F>(f)(std::as_const(value_));
    } else {
      std::lock_guard lock(mutex_);
      return std::forward<F>(f)(std::as_const(value_));
    }
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

}  // namespace harbinet
