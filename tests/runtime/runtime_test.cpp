#include "src/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/runtime/async_test_util.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;

TEST(Runtime, DefaultPoolHasAtLeastTwoWorkers) {
  EXPECT_GE(Runtime::default_thread_count(), 2u);
  Runtime rt;
  EXPECT_EQ(rt.thread_count(), Runtime::default_thread_count());
}

TEST(Runtime, SpawnedTasksRunSideBySideOnTheWorkers) {
  Runtime rt(2);
  // Each task blocks its thread until the other has started: only a pool
  // of at least two threads lets both finish.
  std::latch both(2);
  std::promise<std::thread::id> a, b;
  auto fa = a.get_future();
  auto fb = b.get_future();
  auto task = [](std::latch& l, std::promise<std::thread::id>& p) -> asio::awaitable<void> {
    l.arrive_and_wait();
    p.set_value(std::this_thread::get_id());
    co_return;
  };
  rt.spawn(task(both, a));
  rt.spawn(task(both, b));
  ASSERT_TRUE(harbinet::testing::ready_in_time(fa));
  ASSERT_TRUE(harbinet::testing::ready_in_time(fb));
  const auto ta = fa.get();
  const auto tb = fb.get();
  EXPECT_NE(ta, tb);
  EXPECT_NE(ta, std::this_thread::get_id());
}

// Coroutines a task starts on its own executor (as `a || b` does) share the
// task's strand: however many workers there are, two of them never run at
// once, so their wakes and cancellations cannot cross.
TEST(Runtime, ATasksOwnCoroutinesNeverRunAtOnce) {
  Runtime rt(4);
  constexpr int kChildren = 8;
  constexpr int kSteps = 1000;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> left{kChildren};
  std::promise<void> done;
  auto finished = done.get_future();
  auto child = [](std::atomic<bool>& in, std::atomic<int>& over, std::atomic<int>& l,
                  std::promise<void>& p) -> asio::awaitable<void> {
    for (int step = 0; step < kSteps; ++step) {
      if (in.exchange(true)) ++over;
      // Stay inside a moment without asking the scheduler: a yield on a busy
      // machine gives a whole time slice away, and 80,000 of them outlast the
      // guard.
      for (int spin = 0; spin < 2000; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      in = false;
      co_await asio::post(asio::use_awaitable);
    }
    if (--l == 0) p.set_value();
  };
  rt.spawn([](decltype(child) make, std::atomic<bool>& in, std::atomic<int>& over, std::atomic<int>& l,
              std::promise<void>& p) -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    for (int c = 0; c < kChildren; ++c) asio::co_spawn(ex, make(in, over, l, p), asio::detached);
  }(child, inside, overlaps, left, done));
  ASSERT_TRUE(harbinet::testing::ready_in_time(finished));
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(Runtime, AnExceptionLeavingATaskIsCaughtAndTheRuntimeGoesOn) {
  Runtime rt(2);
  std::promise<std::string> reported;
  auto what = reported.get_future();
  rt.set_failure_handler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported.set_value(ex.what());
    }
  });
  rt.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Needed to make the lambda a coroutine, so that the exception is thrown when the task runs
    // and not while the argument to spawn() is evaluated.
    co_return;
  }());
  ASSERT_TRUE(harbinet::testing::ready_in_time(what));
  EXPECT_EQ(what.get(), "boom");

  // A second task after the failure shows that the workers still take work.
  std::promise<int> later;
  auto f = later.get_future();
  rt.spawn([](std::promise<int>& p) -> asio::awaitable<void> {
    p.set_value(1);
    co_return;
  }(later));
  ASSERT_TRUE(harbinet::testing::ready_in_time(f));
  EXPECT_EQ(f.get(), 1);
}

TEST(Runtime, StopIsIdempotentAndDropsPendingTasks) {
  auto rt = std::make_unique<Runtime>(2);
  rt->stop();
  std::atomic<bool> ran{false};
  rt->spawn([](std::atomic<bool>& r) -> asio::awaitable<void> {
    r = true;
    co_return;
  }(ran));
  rt->stop();
  rt.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace harbinet
