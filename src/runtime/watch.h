#pragma once
// A one-value watch signal: the sending side stores a value and wakes every
// receiver; each receiver sees the newest value and can wait, from a
// coroutine, until a newer one arrives or the sender is gone. Used as the
// stop signal of servers and readers.
//
//   auto [tx, rx] = make_watch(false);
//   tx.send(true);                     // any thread
//   for (;;) {
//     bool changed = co_await rx.changed();   // false once tx is dropped
//     if (!changed || rx.borrow()) break;
//   }
//
// (GCC 12 miscompiles a bare `co_await` used directly as an if or while
// condition; await into a variable first, as above.)
//
// Values seen in between may be skipped: a receiver only ever learns the
// newest one. The sender is move-only (dropping it closes the signal);
// receivers are copyable, each copy with its own notion of what it has seen.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/runtime/wait_list.h"

namespace harbinet {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  WaitList waiters;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;
};

}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Stores `value` and wakes every waiting receiver. Answers whether any
  // receiver was there to see it (the value is stored either way).
  bool send(T value) {
    if (!state_) return false;
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    bool listened = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      std::swap(state_->value, value);
      ++state_->version;
      listened = state_->receivers > 0;
      woken = state_->waiters.take_all();
    }
    detail::complete_all(woken);
    return listened;
  }

  // How many receivers are alive; zero means nobody listens any more.
  std::size_t receiver_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }
  bool has_receivers() const { return receiver_count() > 0; }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const;

  // Closes the signal (also done when the sender is dropped): waiting
  // receivers wake and `changed` answers false from then on.
  void close() {
    if (!state_) return;
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      woken = state_->waiters.take_all();
    }
    detail::complete_all(woken);
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) { attach(); }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() { detach(); }

  // A copy of the newest value.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Whether a value newer than the last one seen has been sent.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Whether the sender is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  // Waits until a value newer than the last one seen arrives (true; it then
  // counts as seen) or the sender is gone (false). A newer value sent just
  // before the sender went is still reported first. A cancelled wait (the
  // losing side of `a || b`) ends with operation_aborted and leaves the
  // change unseen, so the next wait reports it.
  boost::asio::awaitable<bool> changed() {
    auto st = state_;
    const boost::asio::cancellation_state cs = co_await boost::asio::this_coro::cancellation_state;
    const detail::CancelWatch cancel(cs);
    // A wait that can be cancelled marks a change seen only after a
    // completion of its own (see wait_list.h).
    bool may_take = !cancel.cancellable();
    for (;;) {
      if (may_take) {
        std::lock_guard lock(st->mutex);
        if (st->version != seen_) {
          seen_ = st->version;
          co_return true;
        }
        if (st->closed) co_return false;
      }
      const std::uint64_t seen = seen_;
      detail::WatchState<T>* raw = st.get();
      auto parked = detail::async_park(
          st, [raw, seen] { return raw->version != seen || raw->closed; }, boost::asio::use_awaitable);
      co_await std::move(parked);
      cancel.throw_if_cancelled();
      may_take = true;
    }
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);

  WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, std::uint64_t seen) : state_(std::move(s)), seen_(seen) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(state_->mutex);
    version = state_->version;
  }
  return WatchReceiver<T>(state_, version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> rx(state, 0);
  return {WatchSender<T>(std::move(state)), std::move(rx)};
}

}  // namespace harbinet
