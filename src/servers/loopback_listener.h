#pragma once
// What the capture proxy and the mock server share to listen, to serve and
// to close: one TCP socket bound on 127.0.0.1 (copied once for every
// executor that accepts on it), the connections it accepted, one accept loop
// generic over the connection handler, the server's place in its slot, a
// watchdog that bounds a connection's waits, and the lingering close after a
// reply.
//
//   auto listener = bind_loopback_listener(port, "mock", ServerIoThreads::instance().executors());
//   if (!listener) return unexpected(listener.error());  // "mock bind 127.0.0.1:{} failed: {}"
//   serve_loopback(*listener, slot, /*loops_per_copy=*/4, /*max_connections=*/0,  // 0: by the descriptor limit
//                  [=](tcp::socket s) { return handle(std::move(s), ...); });
//   ...
//   stop_server(*slot);  // the port is free and the connections ended on return
//
// Each server keeps its own limits and replies: it chooses the executors
// (both run on ServerIoThreads, one copy per thread; tests may give the mock
// server a pool of their own), how many accepts wait on each copy, and what
// a connection does.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "model/app_error.h"
#include "src/runtime/locked.h"
#include "src/servers/served_connections.h"
#include "src/servers/tool_state.h"

namespace harbinet {

// Pause after an accept that failed for want of descriptors or buffers, and
// between looks at a server that holds as many connections as it may.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// A client has this long to send its whole request head, however it trickles
// it in (each read has a shorter limit of its own besides).
inline constexpr std::chrono::milliseconds kRequestHeadTimeout{30000};

// Descriptors that the servers leave to the rest of the application (files,
// the HTTP engine's connections, the window), and the fewest connections a
// server is allowed however low the limit is.
inline constexpr std::uint64_t kReservedDescriptors = 256;
inline constexpr std::size_t kMinServerConnections = 64;

// How many connections one server holds open at once under a descriptor
// limit of `soft_limit`: a quarter of what the reserve leaves (a proxied
// exchange takes two descriptors, and the two servers run side by side), at
// least kMinServerConnections. With 1024, 192 each.
std::size_t server_connection_cap(std::uint64_t soft_limit) noexcept;

// The limits a server is started with; tests shorten them.
struct ServerLimits {
  std::chrono::milliseconds head_timeout = kRequestHeadTimeout;
  // Connections open at once; 0: server_connection_cap of the limit in force.
  std::size_t max_connections = 0;
};

// The threads that run the servers' accept loops and connections: a few
// single-threaded io_contexts, started on first use and kept for the life of
// the process. Each accepts on its own copy of a listening socket, so a
// connection stays on the thread that accepted it and no handler is handed
// between threads (on a shared multi-threaded io_context every hand-over
// wakes a sleeping thread, and every accept meets the others at the
// scheduler's lock, which together cost more than the whole exchange).
class ServerIoThreads {
 public:
  static ServerIoThreads& instance();
  std::size_t size() const noexcept { return contexts_.size(); }
  boost::asio::any_io_executor executor(std::size_t i) const;
  // One executor per thread, in order.
  std::vector<boost::asio::any_io_executor> executors() const;

 private:
  explicit ServerIoThreads(std::size_t count);
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
};

// The listening socket of one running server, one acceptor per executor
// (copies of one bound socket), and the connections it accepted. Accepts
// (several may wait on one copy) are started under the copy's own lock and
// `close_accepting` (any thread) closes every copy under its lock, so a stop
// frees the port before it returns and pending accepts end with
// operation_aborted. (A lock per copy: the loops of one copy run on its
// executor, so they never wait for the loops of another.) `close`, the stop,
// also ends the connections (a reply being written is finished first).
class LoopbackListener final : public ListenerCloser, public std::enable_shared_from_this<LoopbackListener> {
 public:
  LoopbackListener(std::vector<boost::asio::ip::tcp::acceptor> acceptors, std::uint16_t port);
  void close() noexcept override;
  void close_accepting() noexcept;
  bool is_closed() const noexcept;
  // The port it listens on.
  std::uint16_t port() const noexcept { return port_; }
  std::size_t size() const noexcept { return copies_.size(); }
  // The executor of copy `i`, on which its connections run.
  boost::asio::any_io_executor executor(std::size_t i = 0) { return copies_[i]->acceptor.get_executor(); }
  const std::shared_ptr<ServedConnections>& connections() const noexcept { return connections_; }
  // Sets TCP_NODELAY on the listening socket (every copy shares it). True
  // when the connections it accepts inherit it (Linux), so that they need
  // not set it each.
  bool set_accepted_no_delay() noexcept;
  // Waits for one connection on copy `i`; once closed, answers operation_aborted.
  boost::asio::awaitable<std::pair<boost::system::error_code, boost::asio::ip::tcp::socket>> accept(std::size_t i = 0);

 private:
  struct Copy {
    explicit Copy(boost::asio::ip::tcp::acceptor a) : acceptor(std::move(a)) {}
    std::mutex mutex;
    boost::asio::ip::tcp::acceptor acceptor;
  };
  std::vector<std::unique_ptr<Copy>> copies_;
  std::uint16_t port_ = 0;
  std::atomic<bool> closed_{false};  // set before the copies are closed
  std::shared_ptr<ServedConnections> connections_ = std::make_shared<ServedConnections>();
};

// Binds 127.0.0.1:`port` (address reuse on, except on Windows, so that a
// restart binds while the last run's connections linger in TIME_WAIT) with
// one copy of the socket per executor (only the first on Windows). The port
// is the socket's own (the requested one if it cannot be read). Fails with
// SERVER_ERROR "{name} bind 127.0.0.1:{port} failed: {system text}".
AppResult<std::shared_ptr<LoopbackListener>> bind_loopback_listener(
    std::uint16_t port, std::string_view name, const std::vector<boost::asio::any_io_executor>& executors);

// Serves one accepted connection; it runs as a task of its own on the
// executor of the copy that accepted it.
using ConnectionHandler = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

// Starts serving: `loops_per_copy` accept loops on every copy (several
// loops take connections that arrive together without a round trip through
// the scheduler each), a watcher of the stop signal, and the server's place
// in `slot` (a server still held there is stopped; should the slot not take
// it, this one is stopped instead). Every accepted connection becomes
// `handler(socket)`. The loops end when the listener is closed (the stop
// signal, a stop, another loop) or when accepting fails for good, which
// closes the listener for all of them; a failure for want of descriptors,
// buffers or memory, or an aborted handshake, only pauses a loop for
// kAcceptRetryPause. When the last loop ends the slot is emptied if it still
// holds this server. Connection tasks outlive the loops. While
// `max_connections` connections are open (0: server_connection_cap of the
// descriptor limit in force) the loops accept nothing more: further clients
// wait in the listen queue, which costs no descriptor, until one ends.
void serve_loopback(std::shared_ptr<LoopbackListener> listener, std::shared_ptr<Locked<ServerSlot>> slot,
                    std::size_t loops_per_copy, std::size_t max_connections, ConnectionHandler handler);

// Whether an accept failure is passing (descriptors, buffers, memory, an
// aborted handshake) rather than the end of the listener.
bool is_transient_accept_error(const boost::system::error_code& ec) noexcept;

// ---- one connection's time limits and its close ------------------------------------

// The time limits of one connection, armed before each wait on the client.
// Its timer shuts the socket down once the deadline passes, which ends
// whatever read or write is pending (a read sees the end of the stream, a
// write fails). The socket itself is only ever touched by the connection's
// task; the watchdog uses the descriptor, and only until `disarm`, under its
// own lock. Moving the deadline costs nothing in the usual case (the timer
// checks it when it fires).
class SocketWatchdog : public std::enable_shared_from_this<SocketWatchdog> {
 public:
  using Clock = std::chrono::steady_clock;
  using Handle = boost::asio::ip::tcp::socket::native_handle_type;

  SocketWatchdog(const boost::asio::any_io_executor& ex, Handle fd) : timer_(ex), fd_(fd) {}

  void arm(Clock::time_point deadline);
  // No limit until the next arm (the wait in progress, if any, lapses).
  void pause();
  // Called before the socket is closed: the descriptor is not ours after that.
  void disarm();

 private:
  void start_wait();
  void expired(std::uint64_t generation, const boost::system::error_code& ec);

  // A wait lasts at most this long, so that a limit set later, but no nearer
  // than this, never has to cut a wait short.
  static constexpr std::chrono::milliseconds kStep{1000};

  std::mutex mutex_;
  boost::asio::steady_timer timer_;
  Handle fd_;
  Clock::time_point deadline_{};
  std::uint64_t generation_ = 0;
  bool waiting_ = false;
  bool disarmed_ = false;
};

// After a reply: shuts the sending side (the client sees the end of the
// reply), reads and drops what the client still sends, at most `drain_limit`
// bytes within `drain_timeout` (bounded by `watchdog`), then disarms the
// watchdog and closes. Closing with unread input would make the kernel
// answer with a reset that can destroy the reply in flight. A socket that is
// already closed is left alone.
boost::asio::awaitable<void> close_lingering(boost::asio::ip::tcp::socket& socket, SocketWatchdog& watchdog,
                                             std::span<char> scratch, std::size_t drain_limit,
                                             std::chrono::milliseconds drain_timeout);

}  // namespace harbinet
