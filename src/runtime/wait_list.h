#pragma once
// The waiting side shared by our signalling primitives (watch signal,
// unbounded channel): coroutines park an operation here and another thread
// wakes them. Each parked operation keeps its executor's work alive, resumes
// on its own executor, and honours per-operation cancellation (so it can
// take part in `a || b` waits); a cancelled wait completes with
// operation_aborted.
//
// A WaitList is not locked by itself: its owner guards it with its own mutex
// and takes the woken entries out under that lock, completing them after
// releasing it.
//
// A wait used as one side of `a || b` must never take something that is then
// thrown away: the group keeps the side that completes first and cancels the
// other, so a side that had already been woken (or found its value at once)
// would take its value and lose it. A coroutine wait that can be cancelled
// therefore takes what it reports only after resuming from a completion of
// its own, and leaves with operation_aborted, taking nothing, when a
// cancellation arrived in the meantime (see CancelWatch). This is exact while
// the coroutines of the group share one thread or one strand, as every task
// started with Runtime::spawn does.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace harbinet::detail {

// One parked operation, type-erased.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Schedules the operation's completion on its executor.
  virtual void complete(boost::system::error_code ec) = 0;
};

template <class Handler>
class WaiterFor final : public Waiter {
 public:
  explicit WaiterFor(Handler h)
      : handler_(std::move(h)),
        work_(boost::asio::prefer(boost::asio::get_associated_executor(handler_, boost::asio::system_executor()),
                                  boost::asio::execution::outstanding_work.tracked)) {}

  void complete(boost::system::error_code ec) override {
    auto ex = boost::asio::get_associated_executor(handler_, boost::asio::system_executor());
    boost::asio::post(ex, boost::asio::append(std::move(handler_), ec));
  }

 private:
  Handler handler_;
  // Keeps the handler's execution context running while the operation waits.
  decltype(boost::asio::prefer(
      boost::asio::get_associated_executor(std::declval<Handler&>(), boost::asio::system_executor()),
      boost::asio::execution::outstanding_work.tracked)) work_;
};

class WaitList {
 public:
  using Id = std::uint64_t;

  Id add(std::unique_ptr<Waiter> w) {
    const Id id = next_id_++;
    entries_.push_back({id, std::move(w)});
    return id;
  }

  // Takes the entry out, when it is still parked.
  std::unique_ptr<Waiter> take(Id id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == id) {
        auto w = std::move(it->waiter);
        entries_.erase(it);
        return w;
      }
    }
    return nullptr;
  }

  // Takes the oldest entry out (nullptr when none is parked).
  std::unique_ptr<Waiter> take_first() {
    if (entries_.empty()) return nullptr;
    auto w = std::move(entries_.front().waiter);
    entries_.erase(entries_.begin());
    return w;
  }

  std::vector<std::unique_ptr<Waiter>> take_all() {
    std::vector<std::unique_ptr<Waiter>> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(std::move(e.waiter));
    entries_.clear();
    return out;
  }

  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    Id id;
    std::unique_ptr<Waiter> waiter;
  };
  std::vector<Entry> entries_;
  Id next_id_ = 1;
};

inline void complete_all(std::vector<std::unique_ptr<Waiter>>& ws, boost::system::error_code ec = {}) {
  for (auto& w : ws) w->complete(ec);
}

// Parks one operation on `state->waiters` unless `ready()` (evaluated under
// `state->mutex`) is already true, in which case it completes at once.
// State needs `std::mutex mutex` and `WaitList waiters`; it is held through a
// weak pointer by the cancellation hook so a late cancellation is harmless.
template <class State, class Ready, class Token>
auto async_park(std::shared_ptr<State> state, Ready ready, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<State> st, Ready is_ready) {
        using H = std::decay_t<decltype(handler)>;
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(st->mutex);
        if (is_ready()) {
          lock.unlock();
          WaiterFor<H>(std::move(handler)).complete({});
          return;
        }
        const WaitList::Id id = st->waiters.add(std::make_unique<WaiterFor<H>>(std::move(handler)));
        if (slot.is_connected()) {
          // The hook may outlive the wait; it then finds nothing to take.
          slot.assign([weak = std::weak_ptr<State>(st), id](boost::asio::cancellation_type type) {
            if (type == boost::asio::cancellation_type::none) return;
            auto s = weak.lock();
            if (!s) return;
            std::unique_ptr<Waiter> w;
            {
              std::lock_guard guard(s->mutex);
              w = s->waiters.take(id);
            }
            if (w) w->complete(boost::asio::error::operation_aborted);
          });
        }
      },
      token, std::move(state), std::move(ready));
}

// The cancellation side of one coroutine wait, made from the coroutine's
// `co_await this_coro::cancellation_state` when the wait begins.
class CancelWatch {
 public:
  explicit CancelWatch(boost::asio::cancellation_state cs) : cs_(cs), before_(cs.cancelled()) {}

  // Whether anything can cancel the waiting coroutine (it is one side of
  // `a || b`, or its starter bound a cancellation slot). Waits that cannot
  // be cancelled may take a ready value at once.
  bool cancellable() const { return cs_.slot().is_connected(); }

  // After a completion: leaves with operation_aborted when a cancellation
  // arrived since the wait began, although the wait had been woken.
  void throw_if_cancelled() const {
    if (cs_.cancelled() != before_) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

 private:
  boost::asio::cancellation_state cs_;
  boost::asio::cancellation_type_t before_;
};

}  // namespace harbinet::detail
