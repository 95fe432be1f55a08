#pragma once
// An unbounded multi-producer, single-consumer channel. Sending never waits;
// the receiver awaits the next value from a coroutine and learns that the
// channel has ended (std::nullopt) once every sender is gone and the queue
// is drained. Used for the orders a WebSocket session takes.
//
//   auto [tx, rx] = make_unbounded_channel<WsOrder>();
//   tx.send(WsOrder::close());             // any thread; false when rx is gone
//   while (auto order = co_await rx.recv()) { ... }
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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
struct ChannelState {
  std::mutex mutex;
  WaitList waiters;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_closed = false;
};

}  // namespace detail

template <class T>
class UnboundedReceiver;

// Copyable; the channel ends when the last copy is dropped.
template <class T>
class UnboundedSender {
 public:
  UnboundedSender(const UnboundedSender& other) : state_(other.state_) { attach(); }
  UnboundedSender(UnboundedSender&& other) noexcept : state_(std::move(other.state_)) {}
  UnboundedSender& operator=(UnboundedSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~UnboundedSender() { detach(); }

  // Queues `value`; false (and the value is dropped) when the receiver is
  // gone or closed.
  bool send(T value) {
    if (!state_) return false;
    std::unique_ptr<detail::Waiter> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_closed) return false;
      state_->queue.push_back(std::move(value));
      woken = state_->waiters.take_first();
    }
    if (woken) woken->complete({});
    return true;
  }

  // Whether the receiver is gone or closed, so that sends fail.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_closed;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> make_unbounded_channel();
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) woken = state_->waiters.take_all();
    }
    detail::complete_all(woken);
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Move-only; dropping it makes every later send fail.
template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver(UnboundedReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  ~UnboundedReceiver() { release(); }

  // The next value, or std::nullopt once the channel has ended (every
  // sender gone, or closed here) and nothing is left in the queue. A
  // cancelled receive (the losing side of `a || b`) ends with
  // operation_aborted and takes nothing: the value stays for the next one.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto st = state_;
    const boost::asio::cancellation_state cs = co_await boost::asio::this_coro::cancellation_state;
    const detail::CancelWatch cancel(cs);
    // A receive that can be cancelled takes a value only after a completion
    // of its own (see wait_list.h).
    bool may_take = !cancel.cancellable();
    for (;;) {
      if (may_take) {
        std::lock_guard lock(st->mutex);
        if (!st->queue.empty()) {
          std::optional<T> v(std::move(st->queue.front()));
          st->queue.pop_front();
          co_return v;
        }
        if (st->senders == 0 || st->receiver_closed) co_return std::nullopt;
      }
      detail::ChannelState<T>* raw = st.get();
      auto parked = detail::async_park(
          st, [raw] { return !raw->queue.empty() || raw->senders == 0 || raw->receiver_closed; },
          boost::asio::use_awaitable);
      co_await std::move(parked);
      cancel.throw_if_cancelled();
      may_take = true;
    }
  }

  // The next value when one is queued, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }

  // Refuses further sends; values already queued can still be received.
  void close() {
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_closed = true;
      woken = state_->waiters.take_all();
    }
    detail::complete_all(woken);
  }

  // Whether every sender is gone.
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> make_unbounded_channel();
  explicit UnboundedReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_closed = true;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  UnboundedReceiver<T> rx(state);
  return {UnboundedSender<T>(std::move(state)), std::move(rx)};
}

}  // namespace harbinet
