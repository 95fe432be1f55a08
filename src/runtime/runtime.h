#pragma once
// The asynchronous runtime: one io_context run by a pool of worker threads.
// Every network task and every asynchronous command runs here as a C++20
// coroutine started with `spawn`.
//
//   Runtime rt;                          // max(2, hardware threads) workers
//   rt.spawn(some_task());               // awaitable<void> on a strand of its own
//   rt.stop();                           // stop the loop and join (also ~Runtime)
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace harbinet {

class Runtime {
 public:
  // Receives what a spawned task let escape (already caught).
  using FailureHandler = std::function<void(std::exception_ptr)>;

  // Starts `threads` workers; 0 means default_thread_count().
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The hardware's thread count, at least 2.
  static std::size_t default_thread_count();

  boost::asio::io_context& context() noexcept { return ioc_; }
  boost::asio::any_io_executor executor() noexcept { return ioc_.get_executor(); }
  // The workers asked for (some may still be starting).
  std::size_t thread_count() const noexcept { return count_; }

  // Starts `task` on the pool, on a strand of its own: the task's steps
  // (and the sides of its `a || b` waits) never run on two workers at once,
  // while separate tasks run side by side. Work the task starts on
  // `co_await this_coro::executor` shares that strand. An exception that
  // leaves the task is caught and handed to the failure handler (by default
  // a line on standard error); it never reaches a worker thread.
  void spawn(boost::asio::awaitable<void> task);

  // Replaces the failure handler (for tests and embedding shells).
  void set_failure_handler(FailureHandler handler);

  // Stops the loop at once (pending tasks are dropped with the context) and
  // joins the workers. Idempotent; must not be called from a worker.
  void stop();

 private:
  void report(std::exception_ptr e);

  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;  // reserved in full: the starter never moves it
  std::thread starter_;
  std::size_t count_ = 0;
  std::mutex handler_mutex_;
  FailureHandler on_failure_;
  std::once_flag stopped_;
};

}  // namespace harbinet
