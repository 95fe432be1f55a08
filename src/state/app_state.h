#pragma once
// The one object that the command bodies share: the settings store, the
// capture proxy's and the mock server's shared data and server slots, the
// four registries and the request history. Created once at start-up and
// owned by the shell until the process ends.
//
// Every member has its own lock and every accessor takes one lock at a
// time, only for a copy, count, swap or flag update. No accessor reports an
// error: should the work under a lock fail (the lock cannot be taken, a copy
// runs out of memory), reads answer their fallback (empty list, defaults, a
// stopped server on its constant port, false) and writes are dropped.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.h"
#include "model/records.h"
#include "src/runtime/locked.h"
#include "src/runtime/registry.h"
#include "src/streams/sessions.h"
#include "src/servers/tool_state.h"
#include "src/state/settings_store.h"

namespace harbinet {

inline constexpr std::size_t kHistoryLimit = 200;

class AppState {
 public:
  // Loads the settings from `app_dir` (or takes the defaults), gives their
  // proxyExcludeHosts to the proxy, starts the mock rules as the two default
  // rules, and makes the registries and the history empty.
  explicit AppState(std::optional<std::filesystem::path> app_dir);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // ---- members, in the order they are created ------------------------------
  SettingsStore settings_store;
  std::shared_ptr<ProxyState> proxy_state;
  std::shared_ptr<MockState> mock_state;
  std::shared_ptr<WsSessionRegistry> ws_sessions;
  std::shared_ptr<SseSessionRegistry> sse_sessions;
  std::shared_ptr<CancelFlagRegistry> benchmark_flags;
  std::shared_ptr<CancelFlagRegistry> run_flags;
  Locked<std::deque<HistoryEntry>> history;  // newest first, at most kHistoryLimit

  // ---- settings --------------------------------------------------------------
  AppSettings current_settings() const noexcept { return settings_store.current_settings(); }
  // save_settings_file, then on success the saved exclude list goes to the
  // proxy; answers the settings as saved.
  AppResult<AppSettings> save_settings(const AppSettings& settings);

  // ---- capture proxy ---------------------------------------------------------
  void set_proxy_exclude_hosts(std::vector<std::string> hosts) noexcept;
  std::vector<ProxyEntry> proxy_entries_snapshot() const noexcept;
  void clear_proxy_entries() noexcept;
  ProxyStatus proxy_status_snapshot() const noexcept;
  void stop_proxy_server() noexcept;

  // ---- mock server -----------------------------------------------------------
  MockStatus update_mock_rules(std::vector<MockRule> rules) noexcept;
  MockStatus mock_status_snapshot() const noexcept;
  void stop_mock_server() noexcept;

  // ---- benchmarks and collection runs ----------------------------------------
  bool cancel_benchmark_run(std::string_view run_id) noexcept;
  void cancel_all_benchmarks() noexcept;
  // With a run id: cancels that run (answers whether it was registered).
  // Without: cancels every run (answers whether any was registered).
  bool cancel_collection_runs(std::optional<std::string_view> run_id) noexcept;

  // ---- sessions --------------------------------------------------------------
  // Sends a close order to every WebSocket session and drops the senders.
  void close_all_ws() noexcept;
  // Sends true on every Server-Sent Events stop signal and drops it.
  void cancel_all_sse() noexcept;

  // ---- request history -------------------------------------------------------
  void push_history(HistoryEntry entry) noexcept;
  std::vector<HistoryEntry> list_history() const noexcept;
  void clear_history() noexcept;

  // The exit handler: stop the proxy, stop the mock server, close every
  // WebSocket session, cancel every SSE session, cancel every benchmark,
  // cancel every collection run. Each step only signals and never waits.
  void shutdown_all() noexcept;
};

std::unique_ptr<AppState> create_app_state(std::optional<std::filesystem::path> app_dir);

}  // namespace harbinet
