/*
 * Exercises the shared application state without real servers: a fake one is just a stop signal
 * and a port put into a slot, and the test holds the receiving end to see what stopping does.
 * States made with nullopt are given no folder, while those of the fixture load and save settings
 * on disk. Most checks read through snapshots, which also fixes the order of lists and the exact
 * JSON of the statuses. The last test ties the parts together by parking one coroutine on each
 * signal and recording the order in which they wake.
 */
#include "src/state/app_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "model/wire.h"
#include "tests/state/state_fixture.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
using harbinet::testing::AppDirTest;
using harbinet::testing::spit;

using AppStateTest = AppDirTest;

// The list is copied inside read(), so the caller holds no reference into data the proxy shares.
std::vector<std::string> exclude_hosts(const AppState& s) {
  return s.proxy_state->exclude_hosts.read([](const std::vector<std::string>& v) { return v; });
}

ProxyEntry entry(std::string id) {
  ProxyEntry e;
  e.id = std::move(id);
  e.method = "GET";
  return e;
}

HistoryEntry history_entry(int n) {
  HistoryEntry h;
  h.id = "h" + std::to_string(n);
  h.method = "GET";
  return h;
}

// Puts a running server into a slot and answers the receiving side.
WatchReceiver<bool> start_fake_server(Locked<ServerSlot>& slot, std::uint16_t port) {
  auto [tx, rx] = make_watch(false);
  slot.with([&](ServerSlot& s) {
    // A slot counts as running as long as it holds a stop sender; no socket is opened here.
    s.stop.emplace(std::move(tx));
    s.port = port;
  });
  return rx;
}

TEST(AppStateFresh, ReportsStoppedServersOnTheConstantPortsAndEmptyLists) {
  auto state = create_app_state(std::nullopt);
  EXPECT_EQ(wire::to_json(state->proxy_status_snapshot()), R"({"running":false,"port":8899,"capturedCount":0})");
  const MockStatus mock = state->mock_status_snapshot();
  EXPECT_FALSE(mock.running);
  EXPECT_EQ(mock.port, 9099);
  EXPECT_EQ(mock.rules, default_mock_rules());
  EXPECT_TRUE(state->proxy_entries_snapshot().empty());
  EXPECT_TRUE(state->list_history().empty());
  EXPECT_EQ(exclude_hosts(*state), default_proxy_exclude_hosts());
  EXPECT_EQ(state->current_settings(), default_settings());
}

TEST_F(AppStateTest, SettingsPortsNeverShowInTheStatusAndTheirExcludeListReachesTheProxy) {
  spit(settings_file(),
       R"({"theme":"dark","locale":"en","workspacePath":"","defaultTimeoutMs":5,"followRedirects":false,)"
       R"("proxyPort":1234,"mockPort":4321,"proxyExcludeHosts":["only.example"]})");
  auto state = create_app_state(dir_);
  // The file asks for 1234 and 4321, yet a stopped server reports its constant port.
  EXPECT_EQ(state->proxy_status_snapshot().port, 8899);
  EXPECT_EQ(state->mock_status_snapshot().port, 9099);
  EXPECT_EQ(exclude_hosts(*state), std::vector<std::string>{"only.example"});
  // The empty path in the file is filled in with a workspace folder under the app folder.
  EXPECT_EQ(state->current_settings().workspacePath, (dir_ / "workspace").string());

  AppSettings next = state->current_settings();
  next.proxyExcludeHosts = {"a.example", "b.example"};
  // Saving also hands the list to the proxy, so the next line sees it without a new state.
  ASSERT_TRUE(state->save_settings(next));
  EXPECT_EQ(exclude_hosts(*state), (std::vector<std::string>{"a.example", "b.example"}));
}

TEST_F(AppStateTest, AFailedSaveLeavesTheExcludeListAlone) {
  // A plain file stands where the app folder should be, so the state is still created but writing
  // the settings fails with an Io error.
  spit(base_ / "blocker", "x");
  auto state = create_app_state(base_ / "blocker");
  AppSettings next = state->current_settings();
  next.proxyExcludeHosts = {"changed.example"};
  auto saved = state->save_settings(next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
  EXPECT_EQ(exclude_hosts(*state), default_proxy_exclude_hosts());
}

TEST(AppStateProxy, EntriesNewestFirstAndClearingTouchesNothingElse) {
  auto state = create_app_state(std::nullopt);
  // The recorder puts each new entry at the front.
  for (const char* id : {"e1", "e2", "e3"}) {
    state->proxy_state->entries.with([&](std::deque<ProxyEntry>& d) { d.push_front(entry(id)); });
  }
  const auto snapshot = state->proxy_entries_snapshot();
  ASSERT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot[0].id, "e3");
  EXPECT_EQ(snapshot[2].id, "e1");

  state->set_proxy_exclude_hosts({"kept.example"});
  WatchReceiver<bool> running = start_fake_server(state->proxy_state->server_slot, 18080);
  EXPECT_EQ(wire::to_json(state->proxy_status_snapshot()), R"({"running":true,"port":18080,"capturedCount":3})");
  state->clear_proxy_entries();
  EXPECT_EQ(wire::to_json(state->proxy_status_snapshot()), R"({"running":true,"port":18080,"capturedCount":0})");
  EXPECT_EQ(exclude_hosts(*state), std::vector<std::string>{"kept.example"});
  // Clearing must not reach the stop signal: a change here would mean that the running server was
  // told to stop.
  EXPECT_FALSE(running.has_changed());
}

TEST(AppStateServers, StopSendsTrueThenClosesTheSignalAndEmptiesTheSlot) {
  auto state = create_app_state(std::nullopt);
  struct Server {
    const char* name;
    Locked<ServerSlot>& slot;
    void (AppState::*stop)() noexcept;
    std::uint16_t (*port)(const AppState&);
  };
  const Server servers[] = {
      {"proxy", state->proxy_state->server_slot, &AppState::stop_proxy_server,
       [](const AppState& s) { return s.proxy_status_snapshot().port; }},
      {"mock", state->mock_state->server_slot, &AppState::stop_mock_server,
       [](const AppState& s) { return s.mock_status_snapshot().port; }},
  };
  for (const Server& server : servers) {
    SCOPED_TRACE(server.name);
    // 20000 differs from both constant ports, so the status can only have it from the slot.
    WatchReceiver<bool> rx = start_fake_server(server.slot, 20000);
    EXPECT_EQ(server.port(*state), 20000);
    ((*state).*server.stop)();
    // The slot sends true and then gives up its sender. The receiver can still read the last value
    // after that, so a server that looks late sees true and not a bare close.
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(rx.borrow());
    EXPECT_TRUE(rx.is_closed());
    const bool empty = server.slot.read([](const ServerSlot& s) { return !s.stop.has_value(); });
    EXPECT_TRUE(empty);
    EXPECT_NE(server.port(*state), 20000);
    ((*state).*server.stop)();  // stopping a stopped server changes nothing
  }
  EXPECT_EQ(wire::to_json(state->proxy_status_snapshot()), R"({"running":false,"port":8899,"capturedCount":0})");
  EXPECT_FALSE(state->mock_status_snapshot().running);
  EXPECT_EQ(state->mock_status_snapshot().port, 9099);
}

TEST(AppStateMock, UpdateRulesAnswersTheStatusWithTheNewRules) {
  auto state = create_app_state(std::nullopt);
  MockStatus empty = state->update_mock_rules({});
  EXPECT_TRUE(empty.rules.empty());
  EXPECT_EQ(wire::to_json(empty), R"({"running":false,"port":9099,"rules":[]})");
  std::vector<MockRule> one = {default_mock_rules()[1]};
  // A changed hit count has to come back as given, so replacing the rules does not reset it.
  one[0].hitCount = 4;
  EXPECT_EQ(state->update_mock_rules(one).rules, one);
  EXPECT_EQ(state->mock_status_snapshot().rules, one);
}

TEST(AppStateFlags, BenchmarkCancelFindsFlagsKeepsEntriesAndNeverClears) {
  auto state = create_app_state(std::nullopt);
  EXPECT_FALSE(state->cancel_benchmark_run("nope"));
  CancelFlag a = make_cancel_flag();
  CancelFlag b = make_cancel_flag();
  state->benchmark_flags->insert("run-a", a);
  state->benchmark_flags->insert("run-b", b);
  EXPECT_FALSE(state->cancel_benchmark_run("RUN-A"));  // exact match only
  EXPECT_FALSE(a->load());
  // The flag stays registered after a cancel, so a second cancel finds it again and also answers
  // true.
  EXPECT_TRUE(state->cancel_benchmark_run("run-a"));
  EXPECT_TRUE(state->cancel_benchmark_run("run-a"));
  EXPECT_TRUE(a->load());
  EXPECT_FALSE(b->load());
  EXPECT_TRUE(state->benchmark_flags->contains("run-a"));
  // Sets each flag but removes no entry, hence the size of 2 below.
  state->cancel_all_benchmarks();
  EXPECT_TRUE(b->load());
  EXPECT_EQ(state->benchmark_flags->size(), 2u);
}

TEST(AppStateFlags, CollectionRunCancelByIdOrAll) {
  auto state = create_app_state(std::nullopt);
  EXPECT_FALSE(state->cancel_collection_runs(std::nullopt));  // nothing registered
  CancelFlag a = make_cancel_flag();
  CancelFlag b = make_cancel_flag();
  state->run_flags->insert("a", a);
  state->run_flags->insert("b", b);
  // The id is not trimmed, so the leading space makes it unknown.
  EXPECT_FALSE(state->cancel_collection_runs(std::string_view(" a")));
  EXPECT_TRUE(state->cancel_collection_runs(std::string_view("a")));
  EXPECT_FALSE(b->load());
  // No id means all runs; one that is already cancelled does no harm.
  EXPECT_TRUE(state->cancel_collection_runs(std::nullopt));
  EXPECT_TRUE(a->load());
  EXPECT_TRUE(b->load());
}

TEST(AppStateHistory, KeepsTheNewest200NewestFirst) {
  auto state = create_app_state(std::nullopt);
  // These are 201 pushes, one more than the limit of 200, so h1 falls off the end while h201
  // stands at the front.
  for (int i = 1; i <= 201; ++i) state->push_history(history_entry(i));
  const auto list = state->list_history();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().id, "h201");
  EXPECT_EQ(list.back().id, "h2");  // the first push is gone
  state->clear_history();
  EXPECT_TRUE(state->list_history().empty());
  state->clear_history();
  EXPECT_TRUE(state->list_history().empty());
}

TEST(AppStateShutdown, WithNothingRunningItCompletesAndChangesNothing) {
  auto state = create_app_state(std::nullopt);
  state->shutdown_all();
  EXPECT_FALSE(state->proxy_status_snapshot().running);
  EXPECT_EQ(state->mock_status_snapshot().rules, default_mock_rules());
}

// Every task parks on its own signal on one single-threaded context; the
// order in which they wake is the order in which shutdown_all signalled.
TEST(AppStateShutdown, SignalsEverythingInOrder) {
  auto state = create_app_state(std::nullopt);
  asio::io_context ioc;
  std::vector<std::string> woke;

  // The receiver is taken by value so that it lives in the coroutine frame while the task is
  // parked; out refers to woke, which has to outlive the run. A false result from changed() is
  // recorded as closed, so a sender that is merely dropped can be told from one that sent true.
  auto watch_task = [](WatchReceiver<bool> rx, std::string name, std::vector<std::string>& out) -> asio::awaitable<void> {
    const bool changed = co_await rx.changed();
    out.push_back(name + (changed && rx.borrow() ? ":true" : ":closed"));
  };
  auto ws_task = [](UnboundedReceiver<WsOrder> rx, std::vector<std::string>& out) -> asio::awaitable<void> {
    auto order = co_await rx.recv();
    out.push_back(order && order->kind == WsOrder::Kind::Close ? "ws:close" : "ws:other");
  };

  asio::co_spawn(ioc, watch_task(start_fake_server(state->proxy_state->server_slot, 1), "proxy", woke), asio::detached);
  asio::co_spawn(ioc, watch_task(start_fake_server(state->mock_state->server_slot, 2), "mock", woke), asio::detached);
  {
    auto [tx, rx] = make_unbounded_channel<WsOrder>();
    state->ws_sessions->insert("ws-1", std::move(tx));
    asio::co_spawn(ioc, ws_task(std::move(rx), woke), asio::detached);
  }
  {
    auto [tx, rx] = make_watch(false);
    state->sse_sessions->insert("sse-1", std::move(tx));
    asio::co_spawn(ioc, watch_task(std::move(rx), "sse", woke), asio::detached);
  }
  CancelFlag bench = make_cancel_flag();
  CancelFlag run = make_cancel_flag();
  state->benchmark_flags->insert("b", bench);
  state->run_flags->insert("r", run);
  // Runs each task up to its first wait and returns without blocking. Without this step the tasks
  // would start only after the signals and finish in the order of spawning, which is the same as
  // the expected order, so the test would prove nothing.
  ioc.poll();
  ASSERT_TRUE(woke.empty());

  state->shutdown_all();
  EXPECT_TRUE(bench->load());
  EXPECT_TRUE(run->load());
  EXPECT_EQ(state->ws_sessions->size(), 0u);
  EXPECT_EQ(state->sse_sessions->size(), 0u);
  // Until now shutdown_all() has only queued the wake-ups, as nothing else runs this context. The
  // tasks resume here in that order on this thread, and run() returns when the last one ends.
  ioc.run();
  EXPECT_EQ(woke, (std::vector<std::string>{"proxy:true", "mock:true", "ws:close", "sse:true"}));
}

}  // namespace
}  // namespace harbinet
