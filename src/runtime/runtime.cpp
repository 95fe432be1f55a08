#include "src/runtime/runtime.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

namespace harbinet {

namespace {

void print_failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "harbinet: background task failed: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "harbinet: background task failed\n");
  }
}

}  // namespace

std::size_t Runtime::default_thread_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

Runtime::Runtime(std::size_t threads)
    : guard_(boost::asio::make_work_guard(ioc_)), on_failure_(print_failure) {
  if (threads == 0) threads = default_thread_count();
  count_ = threads;
  workers_.reserve(threads);
  const auto work = [this] {
    // A plain handler that throws must not end the worker: report and go on.
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (...) {
        report(std::current_exception());
      }
    }
  };
  // One worker at once, so that work can start; the others are started
  // beside the caller, which then goes on with its own start-up instead of
  // waiting for a dozen threads to be made.
  workers_.emplace_back(work);
  if (threads > 1) {
    starter_ = std::thread([this, work, threads] {
      try {
        for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back(work);
      } catch (...) {
        // Fewer workers than asked for: the ones made carry the load.
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
  // A strand of its own: the task's `a || b` waits and their cancellations
  // then never run on two workers at once (asio's cancellation slots are not
  // thread-safe, and a wait that lost its race must see the cancellation
  // before it takes anything). Separate tasks still run side by side.
  boost::asio::co_spawn(boost::asio::make_strand(ioc_), std::move(task), [this](std::exception_ptr e) {
    if (e) report(e);
  });
}

void Runtime::set_failure_handler(FailureHandler handler) {
  std::lock_guard lock(handler_mutex_);
  on_failure_ = std::move(handler);
}

void Runtime::report(std::exception_ptr e) {
  FailureHandler handler;
  {
    std::lock_guard lock(handler_mutex_);
    handler = on_failure_;
  }
  try {
    if (handler) handler(e);
  } catch (...) {
    // A reporter that fails has nothing left to tell.
  }
}

void Runtime::stop() {
  std::call_once(stopped_, [this] {
    guard_.reset();
    ioc_.stop();
    // The starter first: until it is done the worker list may still grow.
    if (starter_.joinable()) starter_.join();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
  });
}

}  // namespace harbinet
