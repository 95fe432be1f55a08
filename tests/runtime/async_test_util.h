#pragma once
// Helpers for driving coroutines in tests: a single-threaded io_context for
// deterministic interleavings, and a bounded wait for work on the pool.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace harbinet::testing {

// Generous bound for work that should finish promptly; only guards against
// a hang and is never what a test asserts.
inline constexpr std::chrono::seconds kHangGuard{20};

// Completion for test coroutines: an exception that leaves the coroutine
// comes out of the io_context's run() in the test body (asio::detached would
// drop it silently and leave the test looking at unset results).
inline void rethrow_failure(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Starts `task` on `ioc` and stores its result in `out` when it finishes.
template <class T>
void start(boost::asio::io_context& ioc, boost::asio::awaitable<T> task, std::optional<T>& out) {
  boost::asio::co_spawn(
      ioc,
      [](boost::asio::awaitable<T> t, std::optional<T>& o) -> boost::asio::awaitable<void> {
        o = co_await std::move(t);
      }(std::move(task), out),
      rethrow_failure);
}

// Waits for a future within the hang guard.
template <class T>
bool ready_in_time(std::future<T>& f) {
  return f.wait_for(kHangGuard) == std::future_status::ready;
}

}  // namespace harbinet::testing
