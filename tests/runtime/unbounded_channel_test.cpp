/*
 * Tests the unbounded channel first on a single-threaded io_context, where poll() and run() fix
 * the interleaving, then on a four-worker Runtime with real threads sending. Receivers loop until
 * recv() yields an empty optional, which happens once the queue is drained and the channel is
 * closed or its senders are gone. Several tests race a receive against a timer or a watch and then
 * inspect both sides, because the losing operation is cancelled and must leave its value or change
 * behind.
 */
#include "src/runtime/unbounded_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "src/runtime/runtime.h"
#include "src/runtime/watch.h"
#include "src/streams/ws_order.h"
#include "tests/runtime/async_test_util.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
using harbinet::testing::start;

// Receives until the channel ends.
asio::awaitable<std::vector<int>> drain(UnboundedReceiver<int>& rx) {
  // The loop below tests whether the optional holds something, not the number in it, so a queued 0
  // does not end it.
  std::vector<int> out;
  while (auto v = co_await rx.recv()) out.push_back(*v);
  co_return out;
}

TEST(UnboundedChannel, QueuedValuesArriveInOrderAndTheEndComesAfterThem) {
  asio::io_context ioc;
  auto [tx, rx] = make_unbounded_channel<int>();
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(tx.send(i));
  // Two senders now exist. Dropping the first must not end the channel, which is why the send of 6
  // through the copy still succeeds.
  UnboundedSender<int> copy = tx;
  { auto gone = std::move(tx); }
  EXPECT_TRUE(copy.send(6));
  { auto gone = std::move(copy); }  // the last sender: the channel ends after the queue
  std::optional<std::vector<int>> got;
  start(ioc, drain(rx), got);
  ioc.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(UnboundedChannel, ParkedReceiverWakesOnSendAndOnTheLastSenderLeaving) {
  asio::io_context ioc;
  auto [tx, rx] = make_unbounded_channel<WsOrder>();
  std::vector<WsOrder> orders;
  bool ended = false;
  asio::co_spawn(
      ioc,
      [](UnboundedReceiver<WsOrder>& r, std::vector<WsOrder>& out, bool& end) -> asio::awaitable<void> {
        while (auto o = co_await r.recv()) out.push_back(*o);
        end = true;
      }(rx, orders, ended),
      harbinet::testing::rethrow_failure);
  // poll() runs what is ready and returns without blocking, leaving the coroutine parked in recv()
  // on an empty queue.
  ioc.poll();
  ASSERT_TRUE(orders.empty());
  // Sending from another thread checks that the wake gets back to the io_context. The join makes
  // sure the send is complete before the next poll().
  std::thread([&tx = tx] { tx.send(WsOrder::send_text("hello")); }).join();
  // No restart() is needed: the unfinished coroutine counts as outstanding work, so the earlier
  // poll() did not put the context in its stopped state.
  ioc.poll();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0], WsOrder::send_text("hello"));
  EXPECT_FALSE(ended);
  { auto gone = std::move(tx); }
  ioc.run();
  EXPECT_TRUE(ended);
}

TEST(UnboundedChannel, SendsFailOnceTheReceiverIsGoneOrClosed) {
  auto [tx, rx] = make_unbounded_channel<int>();
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));

  auto [tx2, rx2] = make_unbounded_channel<int>();
  // A send succeeds when the value is queued, not when it is received; this one is accepted
  // although nobody ever reads it.
  EXPECT_TRUE(tx2.send(1));
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(2));
}

TEST(UnboundedChannel, CloseKeepsQueuedValuesReceivable) {
  asio::io_context ioc;
  auto [tx, rx] = make_unbounded_channel<int>();
  tx.send(1);
  tx.send(2);
  // Closing refuses further sends but leaves 1 and 2 in the queue.
  rx.close();
  std::optional<std::vector<int>> got;
  start(ioc, drain(rx), got);  // ends although a sender is still alive
  ioc.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int>{1, 2}));
}

TEST(UnboundedChannel, CancelledReceiveLosesNoValue) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context ioc;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::optional<std::size_t> winner;
  asio::co_spawn(
      ioc,
      [](UnboundedReceiver<int>& r, std::optional<std::size_t>& w) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(1));
        // The variant's index tells which operand finished first: 0 for the receive, 1 for the
        // timer. Nothing has been sent, so the timer wins and the parked receive is cancelled.
        auto which = co_await (r.recv() || timer.async_wait(asio::use_awaitable));
        w = which.index();
      }(rx, winner),
      harbinet::testing::rethrow_failure);
  ioc.run_for(harbinet::testing::kHangGuard);
  ASSERT_TRUE(winner);
  EXPECT_EQ(*winner, 1u);

  // Sent after the cancellation: if the abandoned receive were still registered as a waiter, it
  // could swallow the 42 and the drain would come back empty.
  tx.send(42);
  { auto gone = std::move(tx); }
  // The first run ended by running out of work, which leaves the context stopped; without
  // restart() the next run would return at once.
  ioc.restart();
  std::optional<std::vector<int>> got;
  start(ioc, drain(rx), got);
  ioc.run_for(harbinet::testing::kHangGuard);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<int>{42});
}

// A receive raced with a stop signal, the receive on either side of `||`.
// Answers the value when the receive won, std::nullopt when the stop did.
asio::awaitable<std::optional<int>> recv_or_stop(UnboundedReceiver<int>& rx, WatchReceiver<bool>& stop,
                                                 bool recv_first) {
  using namespace asio::experimental::awaitable_operators;
  // Both orders are spelled out because swapping the operands also swaps the index that means the
  // receive won.
  if (recv_first) {
    auto both = rx.recv() || stop.changed();
    auto won = co_await std::move(both);
    // The inner optional is dereferenced unchecked, so a sender must stay alive during the race;
    // an ended channel would win with an empty one.
    if (won.index() == 0) co_return *std::get<0>(won);
    co_return std::nullopt;
  }
  auto both = stop.changed() || rx.recv();
  auto won = co_await std::move(both);
  if (won.index() == 1) co_return *std::get<1>(won);
  co_return std::nullopt;
}

// How the value and the stop reach the race.
enum class Arrival {
  BeforeTheRace,           // both found at once when the race starts
  WhileParkedValueFirst,   // both parked, then the value's wake is queued first
  WhileParkedStopFirst,    // both parked, then the stop's wake is queued first
};

struct RaceCase {
  const char* name;
  bool recv_first;
  Arrival arrival;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the case's name
// in its output.
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class ReceiveRace : public ::testing::TestWithParam<RaceCase> {};

// Whichever side wins, the other had its value or change in hand when it
// was cancelled: the value must stay queued, the change unseen.
TEST_P(ReceiveRace, TheLosingSideKeepsWhatItWasWokenFor) {
  asio::io_context ioc;
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [stop_tx, stop_rx] = make_watch(false);
  const RaceCase& c = GetParam();
  if (c.arrival == Arrival::BeforeTheRace) {
    tx.send(42);
    stop_tx.send(true);
  }
  // The outer optional says whether the coroutine finished, the inner one who won: empty inside
  // means the stop.
  std::optional<std::optional<int>> won;
  start(ioc, recv_or_stop(rx, stop_rx, c.recv_first), won);
  // With both sent beforehand, the race is decided within this call. In the other two arrivals it
  // leaves both sides parked, so the order of the sends below sets the order of the wakes.
  ioc.poll();
  if (c.arrival == Arrival::WhileParkedValueFirst) {
    tx.send(42);
    stop_tx.send(true);
  } else if (c.arrival == Arrival::WhileParkedStopFirst) {
    stop_tx.send(true);
    tx.send(42);
  }
  ioc.run();
  ASSERT_TRUE(won);
  // Either winner is accepted; what matters is that the state matches it. If the receive won, 42
  // is out of the queue and the change is still unseen. If the stop won, 42 is still queued and
  // the change has been consumed.
  if (won->has_value()) {
    EXPECT_EQ(**won, 42);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(stop_rx.has_changed());
  } else {
    EXPECT_EQ(rx.try_recv(), std::optional<int>(42));
    EXPECT_FALSE(stop_rx.has_changed());
  }
}

// Covers both operand orders with each of the three arrivals, six cases in all. The lambda turns
// each name into the test's suffix, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    UnboundedChannel, ReceiveRace,
    ::testing::Values(RaceCase{"ReceiveFirstBothFoundAtOnce", true, Arrival::BeforeTheRace},
                      RaceCase{"ReceiveFirstValueWokenFirst", true, Arrival::WhileParkedValueFirst},
                      RaceCase{"ReceiveFirstStopWokenFirst", true, Arrival::WhileParkedStopFirst},
                      RaceCase{"StopFirstBothFoundAtOnce", false, Arrival::BeforeTheRace},
                      RaceCase{"StopFirstValueWokenFirst", false, Arrival::WhileParkedValueFirst},
                      RaceCase{"StopFirstStopWokenFirst", false, Arrival::WhileParkedStopFirst}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// A consumer on the pool that races every receive against a busy signal
// (another thread keeps changing it) still gets every value.
TEST(UnboundedChannel, ReceivesRacedOnThePoolLoseNoValue) {
  Runtime rt(4);
  constexpr int kValues = 20000;
  auto [tx, rx] = make_unbounded_channel<int>();
  auto [busy_tx, busy_rx] = make_watch(0);
  std::promise<int> done;
  auto received = done.get_future();
  rt.spawn([](UnboundedReceiver<int> r, WatchReceiver<int> busy, std::promise<int>& p) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    int n = 0;
    bool busy_open = true;
    while (busy_open) {
      auto both = r.recv() || busy.changed();
      auto won = co_await std::move(both);
      if (won.index() == 0) {
        // An empty optional is the end of the channel. The producer's first value, 0, is a present
        // optional and gets counted.
        if (!std::get<0>(won)) break;
        ++n;
      } else {
        // Once changed() answers false the signal has ended and would win again immediately, so
        // racing stops and the plain loop below collects the rest.
        busy_open = std::get<1>(won);
      }
    }
    while (auto v = co_await r.recv()) ++n;
    p.set_value(n);
  }(std::move(rx), busy_rx, done));
  std::thread busy([&busy_tx = busy_tx] {
    for (int i = 1; i <= kValues; ++i) busy_tx.send(i);
  });
  // The closure owns the only sender, so the channel ends when this thread is done with it, and
  // that end lets the consumer report its count.
  std::thread producer([sender = std::move(tx)]() mutable {
    for (int i = 0; i < kValues; ++i) sender.send(i);
  });
  producer.join();
  busy.join();
  { auto gone = std::move(busy_tx); }
  ASSERT_TRUE(harbinet::testing::ready_in_time(received));
  EXPECT_EQ(received.get(), kValues);
}

// The same race with the value and the stop sent at once from two threads.
TEST(UnboundedChannel, AValueAndAStopSentAtOnceOnThePoolAreBothKept) {
  Runtime rt(4);
  constexpr int kRounds = 500;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = make_unbounded_channel<int>();
    auto [stop_tx, stop_rx] = make_watch(false);
    std::promise<std::optional<int>> done;
    auto won = done.get_future();
    // Receivers are passed by reference because the test body inspects them after the race. It
    // does so only once the future is ready, when the coroutine has finished using them.
    rt.spawn([](UnboundedReceiver<int>& r, WatchReceiver<bool>& s, bool recv_first,
                std::promise<std::optional<int>>& p) -> asio::awaitable<void> {
      auto got = co_await recv_or_stop(r, s, recv_first);
      p.set_value(got);
    }(rx, stop_rx, round % 2 == 0, done));
    // Holds each thread until both have started, so the two sends happen as close together as
    // possible.
    std::latch go(2);
    std::thread value([&go, &t = tx] {
      go.arrive_and_wait();
      t.send(42);
    });
    std::thread stop([&go, &t = stop_tx] {
      go.arrive_and_wait();
      t.send(true);
    });
    // The race can be over after just one send. Joining both threads first guarantees that the
    // loser's value or change has been sent before it is looked for.
    value.join();
    stop.join();
    ASSERT_TRUE(harbinet::testing::ready_in_time(won));
    const bool recv_won = won.get().has_value();
    const bool kept = recv_won ? stop_rx.has_changed() : rx.try_recv() == std::optional<int>(42);
    if (!kept) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

TEST(UnboundedChannel, ManyProducersOnePoolConsumerKeepEachProducersOrder) {
  Runtime rt(4);
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  auto [tx, rx] = make_unbounded_channel<int>();
  std::promise<std::vector<int>> done;
  auto result = done.get_future();
  rt.spawn([](UnboundedReceiver<int> r, std::promise<std::vector<int>>& p) -> asio::awaitable<void> {
    std::vector<int> out;
    while (auto v = co_await r.recv()) out.push_back(*v);
    p.set_value(std::move(out));
  }(std::move(rx), done));

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns its own copy of the sender. With the original dropped after the loop, the
    // channel ends when the last producer finishes.
    producers.emplace_back([p, sender = tx] () mutable {
      // The value encodes its origin: producer 2 sends 10000 to 14999, so 10007 divided by 5000
      // gives back producer 2, at its step 7.
      for (int i = 0; i < kEach; ++i) sender.send(p * kEach + i);
    });
  }
  { auto gone = std::move(tx); }
  for (auto& t : producers) t.join();

  ASSERT_TRUE(harbinet::testing::ready_in_time(result));
  const std::vector<int> got = result.get();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
  // Holds the value expected next from each producer, starting at 0, 5000, 10000 and 15000.
  // Producers may interleave freely, but each one's values must count up without a gap; together
  // with the size check, this proves that every value arrived exactly once.
  std::vector<int> next(kProducers);
  for (int p = 0; p < kProducers; ++p) next[static_cast<std::size_t>(p)] = p * kEach;
  for (int v : got) {
    const auto p = static_cast<std::size_t>(v / kEach);
    ASSERT_EQ(v, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
}

}  // namespace
}  // namespace harbinet
