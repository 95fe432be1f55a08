/*
 * Exercises Runtime from outside: its default size, two tasks running in parallel, an exception
 * leaving a task, and spawning after a stop. Results come back from the workers through promises,
 * whose futures are waited on with a bound, so a broken pool fails a test instead of hanging it.
 */
#include "src/net/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/net/async_test_util.h"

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
    // The unreachable co_return makes this lambda a coroutine. Without it, the throw would happen
    // in the test body during the call, before spawn() had a task.
    co_return;
  }());
  ASSERT_TRUE(harbinet::testing::ready_in_time(what));
  EXPECT_EQ(what.get(), "boom");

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
  // The flag is passed as a parameter because a coroutine lambda's captures live in the temporary
  // closure, which may be gone when the body runs.
  rt->spawn([](std::atomic<bool>& r) -> asio::awaitable<void> {
    r = true;
    co_return;
  }(ran));
  rt->stop();
  // Destroying the runtime before the check means a task run during teardown would be noticed too.
  rt.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace harbinet
