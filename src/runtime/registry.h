#pragma once
// Registries keyed by id that the shared state holds and the network tasks
// fill: open WebSocket sessions (their order senders) and Server-Sent Events
// sessions (their stop signals; both named in src/streams/sessions.h), and
// the cancel flags of benchmarks and collection runs. Each registry is one
// map behind one mutex, held only for one insert, lookup, removal or sweep.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/runtime/locked.h"

namespace harbinet {

template <class T>
class Registry {
 public:
  using Map = std::map<std::string, T, std::less<>>;

  // Adds `value` under `id`, replacing an entry of that id.
  void insert(std::string id, T value) {
    entries_.with([&](Map& m) { m.insert_or_assign(std::move(id), std::move(value)); });
  }

  // Takes the entry out, when there is one.
  std::optional<T> remove(std::string_view id) {
    return entries_.with([&](Map& m) -> std::optional<T> {
      auto it = m.find(id);
      if (it == m.end()) return std::nullopt;
      std::optional<T> out(std::move(it->second));
      m.erase(it);
      return out;
    });
  }

  // Takes every entry out.
  Map take_all() {
    return entries_.with([](Map& m) {
      Map out;
      out.swap(m);
      return out;
    });
  }

  bool contains(std::string_view id) const {
    return entries_.read([&](const Map& m) { return m.find(id) != m.end(); });
  }

  std::size_t size() const {
    return entries_.read([](const Map& m) { return m.size(); });
  }

  // Runs f(Map&) under the lock.
  template <class F>
  decltype(auto) with(F&& f) {
    return entries_.with(std::forward<F>(f));
  }

 private:
  Locked<Map> entries_;
};

// A cancel flag shared between a running benchmark or collection run and
// its registry. Only ever set, never cleared.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

using CancelFlagRegistry = Registry<CancelFlag>;

// With an id: sets that flag and answers whether it was registered. Without
// one: sets every flag and answers whether any was registered. Entries stay.
// A failure to take the lock answers false.
inline bool cancel_flags(CancelFlagRegistry& registry, std::optional<std::string_view> id) noexcept {
  try {
    return registry.with([&](CancelFlagRegistry::Map& m) {
      if (id) {
        auto it = m.find(*id);
        if (it == m.end()) return false;
        it->second->exchange(true, std::memory_order_seq_cst);
        return true;
      }
      for (auto& [key, flag] : m) flag->exchange(true, std::memory_order_seq_cst);
      return !m.empty();
    });
  } catch (...) {
    return false;
  }
}

// Registers a run's or benchmark's flag under its id, and takes it out again
// when the work ends. A failure to register only means the work cannot be
// cancelled; it goes on either way.
inline void register_cancel_flag(const std::shared_ptr<CancelFlagRegistry>& registry, const std::string& id,
                                 const CancelFlag& flag) noexcept {
  if (!registry) return;
  try {
    registry->insert(id, flag);
  } catch (...) {
  }
}

inline void unregister_cancel_flag(const std::shared_ptr<CancelFlagRegistry>& registry,
                                   const std::string& id) noexcept {
  if (!registry) return;
  try {
    (void)registry->remove(id);
  } catch (...) {
  }
}

}  // namespace harbinet
