/*
 * Carries out the reads, updates and stop requests that commands make on the application's shared
 * state. Snapshots copy data out under a lock, so callers work on their own copy; replacements
 * swap the new value in and let the old one die after the lock is released. Saved settings go
 * through the settings store first, and their exclude list then reaches the proxy. Stop requests
 * travel through server slots, cancel flags and session senders, and shutdown_all chains them at
 * exit.
 */
#include "src/runtime/allocator.h"
#include "src/state/app_state.h"

#include <utility>

namespace harbinet {

// The initialisers run in member declaration order, so the store has loaded before the body reads
// it, and proxy_state exists before the body writes to it.
AppState::AppState(std::optional<std::filesystem::path> app_dir)
    : settings_store(SettingsStore::load_settings(std::move(app_dir))),
      proxy_state(std::make_shared<ProxyState>()),
      mock_state(std::make_shared<MockState>()),
      ws_sessions(std::make_shared<WsSessionRegistry>()),
      sse_sessions(std::make_shared<SseSessionRegistry>()),
      benchmark_flags(std::make_shared<CancelFlagRegistry>()),
      run_flags(std::make_shared<CancelFlagRegistry>()) {
  set_proxy_exclude_hosts(current_settings().proxyExcludeHosts);
}

std::unique_ptr<AppState> create_app_state(std::optional<std::filesystem::path> app_dir) {
  tune_allocator();  // before the first large response
  return std::make_unique<AppState>(std::move(app_dir));
}

AppResult<AppSettings> AppState::save_settings(const AppSettings& settings) {
  auto saved = settings_store.save_settings_file(settings);
  if (saved) {
    try {
      // The by-value argument is copied here in the caller, outside the callee's noexcept body, so
      // without this try an allocation failure would escape after the save had succeeded.
      set_proxy_exclude_hosts(saved->proxyExcludeHosts);
    } catch (...) {
      // The copy of the list could not be made; the proxy keeps its list.
    }
  }
  return saved;
}

// ---- capture proxy -----------------------------------------------------------

void AppState::set_proxy_exclude_hosts(std::vector<std::string> hosts) noexcept {
  try {
    // After the swap hosts holds the previous list, which is freed with the parameter, outside the
    // lock.
    proxy_state->exclude_hosts.with([&](std::vector<std::string>& list) { list.swap(hosts); });
  } catch (...) {
  }
}

std::vector<ProxyEntry> AppState::proxy_entries_snapshot() const noexcept {
  try {
    return proxy_state->entries.read(
        [](const std::deque<ProxyEntry>& entries) { return std::vector<ProxyEntry>(entries.begin(), entries.end()); });
  } catch (...) {
    return {};
  }
}

void AppState::clear_proxy_entries() noexcept {
  try {
    std::deque<ProxyEntry> dropped;  // freed outside the lock
    proxy_state->entries.with([&](std::deque<ProxyEntry>& entries) { entries.swap(dropped); });
  } catch (...) {
  }
}

ProxyStatus AppState::proxy_status_snapshot() const noexcept {
  // Starts out as stopped. The count and the server slot are read under separate locks, so the two
  // can describe slightly different moments.
  ProxyStatus status{false, kStoppedProxyPort, 0};
  try {
    status.capturedCount = proxy_state->entries.read([](const std::deque<ProxyEntry>& e) { return e.size(); });
  } catch (...) {
    status.capturedCount = 0;
  }
  try {
    proxy_state->server_slot.read([&](const ServerSlot& slot) {
      // A set stop handle is what marks the server as running; the port is taken only then.
      if (slot.stop) {
        status.running = true;
        status.port = slot.port;
      }
    });
  } catch (...) {
    status.running = false;
    status.port = kStoppedProxyPort;
  }
  return status;
}

void AppState::stop_proxy_server() noexcept { stop_server(proxy_state->server_slot); }

// ---- mock server -------------------------------------------------------------

MockStatus AppState::update_mock_rules(std::vector<MockRule> rules) noexcept {
  try {
    // Moved into a local so that the replaced rules are freed at the end of this block, after the
    // lock and before the snapshot below makes its copy.
    std::vector<MockRule> dropped = std::move(rules);
    mock_state->rules.with([&](std::vector<MockRule>& current) { current.swap(dropped); });
  } catch (...) {
  }
  return mock_status_snapshot();
}

MockStatus AppState::mock_status_snapshot() const noexcept {
  MockStatus status{false, kStoppedMockPort, {}};
  try {
    status.rules = mock_state->rules.read([](const std::vector<MockRule>& rules) { return rules; });
  } catch (...) {
    status.rules.clear();
  }
  try {
    mock_state->server_slot.read([&](const ServerSlot& slot) {
      if (slot.stop) {
        status.running = true;
        status.port = slot.port;
      }
    });
  } catch (...) {
    status.running = false;
    status.port = kStoppedMockPort;
  }
  return status;
}

void AppState::stop_mock_server() noexcept { stop_server(mock_state->server_slot); }

// ---- benchmarks and collection runs --------------------------------------------

bool AppState::cancel_benchmark_run(std::string_view run_id) noexcept {
  return cancel_flags(*benchmark_flags, run_id);
}

void AppState::cancel_all_benchmarks() noexcept { (void)cancel_flags(*benchmark_flags, std::nullopt); }

bool AppState::cancel_collection_runs(std::optional<std::string_view> run_id) noexcept {
  return cancel_flags(*run_flags, run_id);
}

// ---- sessions ------------------------------------------------------------------

void AppState::close_all_ws() noexcept {
  try {
    auto sessions = ws_sessions->take_all();
    for (auto& [id, sender] : sessions) (void)sender.send(WsOrder::close());
  } catch (...) {
  }
}

void AppState::cancel_all_sse() noexcept {
  try {
    auto sessions = sse_sessions->take_all();
    for (auto& [id, stop] : sessions) {
      // A reader that has ended took its receiver with it, so nobody is left to tell; a live one
      // sees true at its next check and returns.
      if (stop.has_receivers()) (void)stop.send(true);
    }
  } catch (...) {
  }
}

// ---- request history -------------------------------------------------------------

void AppState::push_history(HistoryEntry entry) noexcept {
  try {
    history.with([&](std::deque<HistoryEntry>& h) {
      // The front is the newest: with 200 entries held, the push makes 201 and the loop drops one
      // from the back, the oldest.
      h.push_front(std::move(entry));
      while (h.size() > kHistoryLimit) h.pop_back();
    });
  } catch (...) {
  }
}

std::vector<HistoryEntry> AppState::list_history() const noexcept {
  try {
    return history.read(
        [](const std::deque<HistoryEntry>& h) { return std::vector<HistoryEntry>(h.begin(), h.end()); });
  } catch (...) {
    return {};
  }
}

void AppState::clear_history() noexcept {
  try {
    std::deque<HistoryEntry> dropped;
    history.with([&](std::deque<HistoryEntry>& h) { h.swap(dropped); });
  } catch (...) {
  }
}

// ---- exit --------------------------------------------------------------------------

void AppState::shutdown_all() noexcept {
  // Each step is noexcept, so a failure inside one cannot keep the later ones from running.
  stop_proxy_server();
  stop_mock_server();
  close_all_ws();
  cancel_all_sse();
  cancel_all_benchmarks();
  (void)cancel_collection_runs(std::nullopt);
}

}  // namespace harbinet
