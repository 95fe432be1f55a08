#include "src/runtime/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "src/runtime/runtime.h"
#include "tests/runtime/async_test_util.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
using harbinet::testing::start;

// Note: the awaits below stand in statements of their own. GCC 12 miscompiles
// a bare `co_await` used as an if or while condition (`if (co_await x)`).

// A receiver waiting once, reporting whether it woke on a value and which.
asio::awaitable<std::optional<int>> wait_once(WatchReceiver<int> rx) {
  const bool changed = co_await rx.changed();
  if (!changed) co_return std::nullopt;
  co_return rx.borrow();
}

TEST(Watch, ParkedReceiverWakesOnSendAndSeesNewestValue) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch(0);
  std::optional<std::optional<int>> got;
  start(ioc, wait_once(rx), got);
  ioc.poll();  // the receiver is now parked
  ASSERT_FALSE(got);

  // Values in between are not queued: the receiver learns the newest.
  tx.send(1);
  tx.send(2);
  tx.send(3);
  ioc.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<int>(3));
}

TEST(Watch, ChangedIsTrueOncePerNewValueThenWaitsAgain) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch(std::string("a"));
  tx.send("b");
  std::vector<std::string> seen;
  asio::co_spawn(
      ioc,
      [](WatchReceiver<std::string> r, std::vector<std::string>& out) -> asio::awaitable<void> {
        for (;;) {
          const bool changed = co_await r.changed();
          if (!changed) break;
          out.push_back(r.borrow());
        }
      }(rx, seen),
      harbinet::testing::rethrow_failure);
  ioc.poll();
  EXPECT_EQ(seen, std::vector<std::string>{"b"});  // seen once, then parked
  tx.send("c");
  ioc.poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
  { auto gone = std::move(tx); }  // dropping the sender ends the loop
  ioc.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
}

// Two waits on one receiver: what each reported (nullopt for "closed").
asio::awaitable<std::vector<std::optional<int>>> wait_twice(WatchReceiver<int> rx) {
  std::vector<std::optional<int>> out;
  for (int i = 0; i < 2; ++i) {
    const bool changed = co_await rx.changed();
    if (changed) {
      out.emplace_back(rx.borrow());
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  co_return out;
}

TEST(Watch, DroppingTheSenderWakesReceiversWithFalseAfterAnUnseenValue) {
  asio::io_context ioc;
  std::optional<std::optional<int>> parked;
  std::optional<std::vector<std::optional<int>>> late_waits;
  {
    auto [tx, rx] = make_watch(0);
    start(ioc, wait_once(rx), parked);
    ioc.poll();
    ASSERT_FALSE(parked);
    WatchReceiver<int> late = tx.subscribe();
    tx.send(7);
    { auto gone = std::move(tx); }
    ioc.run();
    ioc.restart();
    // The value sent before the sender went is still reported, then the end.
    start(ioc, wait_twice(std::move(late)), late_waits);
    ioc.run();
  }
  ASSERT_TRUE(parked);
  EXPECT_EQ(*parked, std::optional<int>(7));
  ASSERT_TRUE(late_waits);
  EXPECT_EQ(*late_waits, (std::vector<std::optional<int>>{7, std::nullopt}));
}

TEST(Watch, ClosedSignalAnswersFalseAndRefusesSends) {
  asio::io_context ioc;
  auto [tx, rx] = make_watch(false);
  tx.close();
  EXPECT_FALSE(tx.send(true));
  EXPECT_TRUE(rx.is_closed());
  EXPECT_FALSE(rx.borrow());
  std::optional<std::optional<int>> got;
  auto [itx, irx] = make_watch(1);
  { auto gone = std::move(itx); }
  start(ioc, wait_once(irx), got);
  ioc.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
}

TEST(Watch, SenderKnowsWhetherAnyoneListens) {
  auto [tx, rx] = make_watch(0);
  EXPECT_EQ(tx.receiver_count(), 1u);
  {
    WatchReceiver<int> copy = rx;
    WatchReceiver<int> sub = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 3u);
    EXPECT_FALSE(sub.has_changed());  // a new receiver has seen the current value
    EXPECT_TRUE(tx.send(5));
    EXPECT_TRUE(sub.has_changed());
    EXPECT_TRUE(copy.has_changed());
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.has_receivers());
  EXPECT_FALSE(tx.send(6));  // stored, but nobody saw it
}

TEST(Watch, CancelledWaitLeavesWithoutAValueAndTheSignalStillWorks) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context ioc;
  auto [tx, rx] = make_watch(0);
  std::optional<std::size_t> winner;
  std::optional<std::optional<int>> after;
  asio::co_spawn(
      ioc,
      [](WatchReceiver<int> r, std::optional<std::size_t>& w) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(1));
        auto which = co_await (r.changed() || timer.async_wait(asio::use_awaitable));
        w = which.index();
      }(rx, winner),
      harbinet::testing::rethrow_failure);
  // Without support for cancellation the race would never finish: the
  // watch keeps the context alive until a value comes.
  ioc.run_for(harbinet::testing::kHangGuard);
  ASSERT_TRUE(winner);
  EXPECT_EQ(*winner, 1u);

  ioc.restart();
  start(ioc, wait_once(rx), after);
  ioc.poll();
  tx.send(9);
  ioc.run_for(harbinet::testing::kHangGuard);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::optional<int>(9));
}

// Races two receivers with `a || b`; the variant says which side won.
asio::awaitable<std::variant<bool, bool>> race(WatchReceiver<int>& a, WatchReceiver<int>& b) {
  using namespace asio::experimental::awaitable_operators;
  auto both = a.changed() || b.changed();
  auto won = co_await std::move(both);
  co_return won;
}

// How the two changes of a race reach its receivers.
enum class Arrival {
  BeforeTheRace,       // both found at once when the race starts
  WhileParkedAFirst,   // both parked, then a's wake is queued before b's
  WhileParkedBFirst,   // both parked, then b's wake is queued before a's
};

struct RaceCase {
  const char* name;
  Arrival arrival;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class WatchRace : public ::testing::TestWithParam<RaceCase> {};

// Whichever side wins, the other side had its change in hand (found or
// woken) when it was cancelled: that change must stay unseen, or a stop
// signal racing anything else could be missed for good.
TEST_P(WatchRace, TheLosingSideKeepsItsChangeForTheNextWait) {
  asio::io_context ioc;
  auto [atx, arx] = make_watch(0);
  auto [btx, brx] = make_watch(0);
  const Arrival arrival = GetParam().arrival;
  if (arrival == Arrival::BeforeTheRace) {
    atx.send(1);
    btx.send(2);
  }
  std::optional<std::variant<bool, bool>> won;
  start(ioc, race(arx, brx), won);
  ioc.poll();
  if (arrival == Arrival::WhileParkedAFirst) {
    atx.send(1);
    btx.send(2);
  } else if (arrival == Arrival::WhileParkedBFirst) {
    btx.send(2);
    atx.send(1);
  }
  ioc.run();
  ASSERT_TRUE(won);
  EXPECT_TRUE(std::visit([](bool changed) { return changed; }, *won));
  const bool a_won = won->index() == 0;
  WatchReceiver<int>& winner = a_won ? arx : brx;
  WatchReceiver<int>& loser = a_won ? brx : arx;
  EXPECT_FALSE(winner.has_changed());
  ASSERT_TRUE(loser.has_changed());  // else the next wait would wait for good

  std::optional<std::optional<int>> next;
  ioc.restart();
  start(ioc, wait_once(loser), next);
  ioc.run_for(harbinet::testing::kHangGuard);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, std::optional<int>(a_won ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(Watch, WatchRace,
                         ::testing::Values(RaceCase{"BothFoundAtOnce", Arrival::BeforeTheRace},
                                           RaceCase{"BothWokenAFirst", Arrival::WhileParkedAFirst},
                                           RaceCase{"BothWokenBFirst", Arrival::WhileParkedBFirst}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// The same on the pool: two threads send at once while a task races the two
// receivers, so wakes and cancellations cross between workers.
TEST(Watch, RacesOnThePoolNeverLoseTheLosingSidesChange) {
  Runtime rt(4);
  constexpr int kRounds = 500;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto [atx, arx] = make_watch(0);
    auto [btx, brx] = make_watch(0);
    std::promise<std::size_t> done;
    auto winner = done.get_future();
    rt.spawn([](WatchReceiver<int>& a, WatchReceiver<int>& b, std::promise<std::size_t>& p) -> asio::awaitable<void> {
      auto won = co_await race(a, b);
      p.set_value(won.index());
    }(arx, brx, done));
    std::latch go(2);
    std::thread sa([&go, &tx = atx] {
      go.arrive_and_wait();
      tx.send(1);
    });
    std::thread sb([&go, &tx = btx] {
      go.arrive_and_wait();
      tx.send(2);
    });
    sa.join();
    sb.join();
    ASSERT_TRUE(harbinet::testing::ready_in_time(winner));
    const std::size_t w = winner.get();
    const WatchReceiver<int>& loser = w == 0 ? brx : arx;
    if (!loser.has_changed()) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}

TEST(Watch, ManyReceiversOnThePoolAllReachTheLastValue) {
  Runtime rt(4);
  constexpr int kLast = 2000;
  constexpr int kReceivers = 8;
  auto [tx, rx] = make_watch(0);
  std::vector<std::promise<int>> done(kReceivers);
  std::vector<std::future<int>> results;
  for (auto& p : done) results.push_back(p.get_future());
  for (int i = 0; i < kReceivers; ++i) {
    rt.spawn([](WatchReceiver<int> r, std::promise<int>& p) -> asio::awaitable<void> {
      int last = 0;
      while (last != kLast) {
        const bool changed = co_await r.changed();
        if (!changed) break;
        const int v = r.borrow();
        if (v < last) {
          p.set_value(-1);  // went backwards
          co_return;
        }
        last = v;
      }
      p.set_value(last);
    }(rx, done[static_cast<std::size_t>(i)]));
  }
  std::thread sender([&tx = tx] {
    for (int v = 1; v <= kLast; ++v) tx.send(v);
  });
  sender.join();
  for (auto& f : results) {
    ASSERT_TRUE(harbinet::testing::ready_in_time(f));
    EXPECT_EQ(f.get(), kLast);
  }
}

}  // namespace
}  // namespace harbinet
