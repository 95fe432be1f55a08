#pragma once
// The data that the capture proxy and the mock server share with the
// commands: captured entries, the exclude-host list, the mock rules, and
// each server's slot (its stop signal and port while it runs). Each member
// has its own lock; the tasks hold the whole record through a shared
// pointer and may outlive the command that started them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/records.h"
#include "src/runtime/locked.h"
#include "src/runtime/watch.h"

namespace harbinet {

inline constexpr std::size_t kProxyEntryLimit = 500;
// Ports that a stopped server reports, whatever the settings hold.
inline constexpr std::uint16_t kStoppedProxyPort = 8899;
inline constexpr std::uint16_t kStoppedMockPort = 9099;

// Closes a running server's listening socket at once, from any thread, so
// that its port is free again as soon as the stop returns, and ends the
// connections it accepted (a reply being written is finished first), so
// that nothing answers on the port afterwards. Idempotent.
class ListenerCloser {
 public:
  virtual ~ListenerCloser() = default;
  virtual void close() noexcept = 0;
};

// Empty (stopped) or holding the running server's stop signal and port.
struct ServerSlot {
  std::optional<WatchSender<bool>> stop;
  std::uint16_t port = 0;  // meaningful only while `stop` is present
  // The running server's listener, closed by stop_server; may be null.
  std::shared_ptr<ListenerCloser> listener;
};

// Takes the stop signal out of the slot (which becomes empty); closes the
// server's listener, if the slot holds one, before answering; when anyone
// still listens on the signal, sends true; then drops it, which closes the
// signal. Nothing happens for an empty slot or when the lock cannot be taken.
inline void stop_server(Locked<ServerSlot>& slot) noexcept {
  try {
    std::optional<WatchSender<bool>> sender;
    std::shared_ptr<ListenerCloser> listener;
    slot.with([&](ServerSlot& s) {
      sender = std::move(s.stop);
      s.stop.reset();
      listener = std::move(s.listener);
      s.listener.reset();
    });
    if (listener) listener->close();
    if (sender && sender->has_receivers()) sender->send(true);
  } catch (...) {
  }
}

// Empties the slot when it still belongs to the server whose listener is
// `mine` (a server whose loop ended on its own); a slot taken over by a
// newer server is left alone.
inline void release_server_slot(Locked<ServerSlot>& slot, const ListenerCloser* mine) noexcept {
  try {
    std::optional<WatchSender<bool>> sender;  // dropped outside the lock
    std::shared_ptr<ListenerCloser> listener;
    slot.with([&](ServerSlot& s) {
      if (mine == nullptr || s.listener.get() != mine) return;
      sender = std::move(s.stop);
      s.stop.reset();
      listener = std::move(s.listener);
      s.listener.reset();
    });
  } catch (...) {
  }
}

struct ProxyState {
  Locked<std::deque<ProxyEntry>> entries;  // newest first, at most kProxyEntryLimit
  Locked<std::vector<std::string>, std::shared_mutex> exclude_hosts{default_proxy_exclude_hosts()};
  Locked<ServerSlot> server_slot;
};

struct MockState {
  Locked<std::vector<MockRule>> rules{default_mock_rules()};
  Locked<ServerSlot> server_slot;
};

}  // namespace harbinet
