#include "src/servers/loopback_listener.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/runtime/descriptor_limit.h"
#include "src/runtime/watch.h"

namespace harbinet {

namespace asio = boost::asio;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One copy of the bound socket for each further executor.
Result<std::vector<tcp::acceptor>, ErrorCode> copy_acceptor(tcp::acceptor first,
                                                            const std::vector<asio::any_io_executor>& executors) {
  std::vector<tcp::acceptor> out;
  out.push_back(std::move(first));
#if !defined(_WIN32)
  for (std::size_t i = 1; i < executors.size(); ++i) {
    const int fd = ::dup(out.front().native_handle());
    if (fd < 0) return unexpected(ErrorCode(errno, boost::system::system_category()));
    ErrorCode ec;
    tcp::acceptor copy(executors[i]);
    copy.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return unexpected(ec);
    }
    out.push_back(std::move(copy));
  }
#else
  (void)executors;  // the listening socket is not copied there
#endif
  return out;
}

// Puts the new server into the slot; a server still held there is stopped.
// Should the slot not take it, the new server is stopped instead.
void install_in_slot(Locked<ServerSlot>& slot, WatchSender<bool> stop, std::uint16_t port,
                     const std::shared_ptr<LoopbackListener>& listener) noexcept {
  std::optional<WatchSender<bool>> old_stop;
  std::shared_ptr<ListenerCloser> old_listener;
  std::optional<WatchSender<bool>> fresh(std::move(stop));
  bool taken = false;
  try {
    slot.with([&](ServerSlot& s) {
      old_stop = std::move(s.stop);
      old_listener = std::move(s.listener);
      s.stop = std::move(fresh);
      fresh.reset();
      s.port = port;
      s.listener = listener;
      taken = true;
    });
  } catch (...) {
    taken = false;
  }
  if (old_listener) old_listener->close();
  if (old_stop && old_stop->has_receivers()) old_stop->send(true);
  if (!taken) {
    listener->close();
    fresh.reset();  // closes the new signal: the new server ends at once
  }
}

// The connections of one server that are open (or about to be: an accept
// in progress holds a place), against the cap. Any thread.
class ConnectionGate {
 public:
  explicit ConnectionGate(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}
  bool try_enter() noexcept {
    std::size_t open = open_.load(std::memory_order_relaxed);
    while (open < cap_) {
      if (open_.compare_exchange_weak(open, open + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void leave() noexcept { open_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> open_{0};
};

// Stops the listener when the stop signal turns true or its sender goes.
asio::awaitable<void> watch_stop(WatchReceiver<bool> stop, std::shared_ptr<LoopbackListener> listener) {
  for (;;) {
    const bool changed = co_await stop.changed();
    if (!changed || stop.borrow()) break;
  }
  listener->close();
}

// One accept loop on copy `index`; the last loop of the server to end
// empties its slot.
asio::awaitable<void> accept_loop(std::shared_ptr<LoopbackListener> listener, std::size_t index,
                                  std::shared_ptr<const ConnectionHandler> handler, std::shared_ptr<ConnectionGate> gate,
                                  std::shared_ptr<Locked<ServerSlot>> slot, std::shared_ptr<std::atomic<std::size_t>> running) {
  const asio::any_io_executor ex = listener->executor(index);
  asio::steady_timer pause(ex);
  for (;;) {
    if (!gate->try_enter()) {
      // As many connections as the server may hold: the next client waits
      // in the listen queue until one of them ends.
      if (listener->is_closed()) break;
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto [ec, socket] = co_await listener->accept(index);
    if (!ec) {
      asio::co_spawn(ex, (*handler)(std::move(socket)), [gate](std::exception_ptr) { gate->leave(); });
      continue;
    }
    gate->leave();
    if (ec == asio::error::operation_aborted || listener->is_closed()) break;
    if (!is_transient_accept_error(ec)) break;
    // Out of descriptors or buffers: the waiting connection stays queued,
    // so wait a moment and try again rather than spin or give up.
    pause.expires_after(kAcceptRetryPause);
    co_await pause.async_wait(kTuple);
  }
  listener->close_accepting();  // ends the other loops too
  if (running->fetch_sub(1) == 1) release_server_slot(*slot, listener.get());
}

}  // namespace

// ---- the I/O threads ---------------------------------------------------------------

namespace {

std::size_t io_thread_count() {
#if defined(_WIN32)
  return 1;  // the listening socket is not copied there
#else
  const std::size_t hw = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // Each thread serves its connections and their upstream transfers from
  // start to end, so the threads are what a burst of exchanges runs on.
  // A quarter of the processors, at most four: more threads, each waking
  // for fewer events, cost more per exchange than they gain (the mock
  // server, on the same threads, loses a quarter of its rate at five).
  return std::clamp<std::size_t>(hw / 4, 1, 4);
#endif
}

}  // namespace

ServerIoThreads::ServerIoThreads(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto context = std::make_unique<asio::io_context>(1);
    asio::io_context* raw = context.get();
    contexts_.push_back(std::move(context));
    std::thread([raw] {
      auto guard = asio::make_work_guard(*raw);
      for (;;) {
        try {
          raw->run();
          return;
        } catch (...) {
          // A handler that throws must not end the thread.
        }
      }
    }).detach();
  }
}

ServerIoThreads& ServerIoThreads::instance() {
  // Kept for the life of the process: connections may outlive any owner.
  static ServerIoThreads* threads = new ServerIoThreads(io_thread_count());
  return *threads;
}

asio::any_io_executor ServerIoThreads::executor(std::size_t i) const { return contexts_.at(i)->get_executor(); }

std::vector<asio::any_io_executor> ServerIoThreads::executors() const {
  std::vector<asio::any_io_executor> out;
  out.reserve(contexts_.size());
  for (const auto& context : contexts_) out.push_back(context->get_executor());
  return out;
}

// ---- the listener ------------------------------------------------------------------

LoopbackListener::LoopbackListener(std::vector<tcp::acceptor> acceptors, std::uint16_t port) : port_(port) {
  copies_.reserve(acceptors.size());
  for (auto& acceptor : acceptors) copies_.push_back(std::make_unique<Copy>(std::move(acceptor)));
}

void LoopbackListener::close() noexcept {
  close_accepting();
  connections_->close_all();
}

void LoopbackListener::close_accepting() noexcept {
  if (closed_.exchange(true)) return;
  for (auto& copy : copies_) {
    std::lock_guard lock(copy->mutex);
    ErrorCode ignored;
    copy->acceptor.close(ignored);  // a pending accept completes with operation_aborted
  }
}

bool LoopbackListener::is_closed() const noexcept { return closed_.load(); }

bool LoopbackListener::set_accepted_no_delay() noexcept {
#if defined(__linux__)
  std::lock_guard lock(copies_.front()->mutex);
  ErrorCode ec;
  copies_.front()->acceptor.set_option(tcp::no_delay(true), ec);
  return !ec;
#else
  return false;
#endif
}

asio::awaitable<std::pair<ErrorCode, tcp::socket>> LoopbackListener::accept(std::size_t i) {
  auto self = shared_from_this();
  auto accepting = asio::async_initiate<decltype(kTuple), void(ErrorCode, tcp::socket)>(
      [self, i](auto handler) {
        Copy& copy = *self->copies_[i];
        std::unique_lock lock(copy.mutex);
        tcp::acceptor& acceptor = copy.acceptor;
        if (self->closed_.load()) {
          auto io_ex = acceptor.get_executor();
          lock.unlock();
          auto ex = asio::get_associated_executor(handler, io_ex);
          asio::post(ex, asio::append(std::move(handler), ErrorCode(asio::error::operation_aborted), tcp::socket(io_ex)));
          return;
        }
        // Started under the lock, so close() never runs on the acceptor at the same time.
        acceptor.async_accept(std::move(handler));
      },
      kTuple);
  auto [ec, socket] = co_await std::move(accepting);
  co_return std::pair<ErrorCode, tcp::socket>(ec, std::move(socket));
}

AppResult<std::shared_ptr<LoopbackListener>> bind_loopback_listener(std::uint16_t port, std::string_view name,
                                                                    const std::vector<asio::any_io_executor>& executors) {
  const auto fault = [&](const ErrorCode& ec) {
    return AppError::server(std::string(name) + " bind 127.0.0.1:" + std::to_string(port) + " failed: " + ec.message());
  };
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(executors.at(0));
  ErrorCode ec;
  acceptor.open(endpoint.protocol(), ec);
#if !defined(_WIN32)
  // Lets a restart bind while connections of the last run linger in TIME_WAIT
  // (on Windows this option would let others take the port).
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return unexpected(fault(ec));
  std::uint16_t bound = port;
  if (auto local = acceptor.local_endpoint(ec); !ec) bound = local.port();

  auto acceptors = copy_acceptor(std::move(acceptor), executors);
  if (!acceptors) return unexpected(fault(acceptors.error()));
  return std::make_shared<LoopbackListener>(std::move(acceptors).value(), bound);
}

std::size_t server_connection_cap(std::uint64_t soft_limit) noexcept {
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 20;
  const std::uint64_t usable = soft_limit > kReservedDescriptors ? soft_limit - kReservedDescriptors : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(usable / 4, kMinServerConnections, kLargest));
}

void serve_loopback(std::shared_ptr<LoopbackListener> listener, std::shared_ptr<Locked<ServerSlot>> slot,
                    std::size_t loops_per_copy, std::size_t max_connections, ConnectionHandler handler) {
  loops_per_copy = std::max<std::size_t>(loops_per_copy, 1);
  if (max_connections == 0) {
    const std::uint64_t soft = descriptor_soft_limit();
    max_connections = soft == 0 ? (std::size_t{1} << 20) : server_connection_cap(soft);
  }
  auto gate = std::make_shared<ConnectionGate>(max_connections);
  auto [stop_tx, stop_rx] = make_watch(false);
  asio::co_spawn(listener->executor(0), watch_stop(std::move(stop_rx), listener), asio::detached);
  auto shared_handler = std::make_shared<const ConnectionHandler>(std::move(handler));
  auto running = std::make_shared<std::atomic<std::size_t>>(listener->size() * loops_per_copy);
  for (std::size_t i = 0; i < listener->size(); ++i) {
    for (std::size_t k = 0; k < loops_per_copy; ++k) {
      asio::co_spawn(listener->executor(i), accept_loop(listener, i, shared_handler, gate, slot, running),
                     [](std::exception_ptr) {});
    }
  }
  install_in_slot(*slot, std::move(stop_tx), listener->port(), listener);
}

bool is_transient_accept_error(const ErrorCode& ec) noexcept {
  namespace errc = boost::system::errc;
  return ec == asio::error::no_descriptors             // EMFILE
         || ec == errc::too_many_files_open_in_system  // ENFILE
         || ec == asio::error::no_buffer_space         // ENOBUFS
         || ec == asio::error::no_memory               // ENOMEM
         || ec == asio::error::connection_aborted      // ECONNABORTED
         || ec == errc::protocol_error;                // EPROTO: a handshake that went wrong
}

// ---- the watchdog ------------------------------------------------------------------------

void SocketWatchdog::arm(Clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  if (disarmed_) return;
  deadline_ = deadline;
  if (waiting_ && timer_.expiry() <= deadline) return;
  start_wait();  // a wait in progress completes as aborted
}

void SocketWatchdog::pause() {
  std::lock_guard lock(mutex_);
  deadline_ = Clock::time_point::max();
}

void SocketWatchdog::disarm() {
  std::lock_guard lock(mutex_);
  disarmed_ = true;
  if (waiting_) timer_.cancel();
}

void SocketWatchdog::start_wait() {
  timer_.expires_at(std::min(deadline_, Clock::now() + kStep));
  waiting_ = true;
  const std::uint64_t generation = ++generation_;
  timer_.async_wait([self = shared_from_this(), generation](const ErrorCode& ec) { self->expired(generation, ec); });
}

void SocketWatchdog::expired(std::uint64_t generation, const ErrorCode& ec) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;  // replaced by a newer wait
  waiting_ = false;
  if (disarmed_ || ec) return;
  if (deadline_ == Clock::time_point::max()) return;  // paused
  if (Clock::now() < deadline_) {
    start_wait();
    return;
  }
#if defined(_WIN32)
  ::shutdown(fd_, SD_BOTH);
#else
  ::shutdown(fd_, SHUT_RDWR);
#endif
}

// ---- the lingering close -------------------------------------------------------------------

asio::awaitable<void> close_lingering(tcp::socket& socket, SocketWatchdog& watchdog, std::span<char> scratch,
                                      std::size_t drain_limit, std::chrono::milliseconds drain_timeout) {
  ErrorCode ec;
  if (!socket.is_open()) {
    watchdog.disarm();
    co_return;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    watchdog.arm(SocketWatchdog::Clock::now() + drain_timeout);
    std::size_t drained = 0;
    while (drained < drain_limit) {
      auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(scratch.data(), scratch.size()), kTuple);
      if (read_ec || n == 0) break;  // end of stream (the client closed), an error or the deadline
      drained += n;
    }
  }
  watchdog.disarm();
  socket.close(ec);
}

}  // namespace harbinet
