#include "src/servers/mock_server.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <span>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "model/text.h"
#include "model/wire.h"
#include "src/servers/proxy.h"  // the header sanitisers shared with the capture proxy

namespace harbinet {

namespace asio = boost::asio;
using asio::ip::tcp;
using SysError = boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A reply that the client does not take within this time is given up.
constexpr std::chrono::milliseconds kWriteTimeout{30000};
// Accepts kept waiting at once on the listener. With one, every connection
// waits for the loop's round trip through the runtime's scheduler; with
// several, connections that arrive together are taken together.
constexpr int kConcurrentAccepts = 16;

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The tokens of `line` between runs of Unicode white space, up to `max`.
std::vector<std::string_view> split_tokens(std::string_view line, std::size_t max) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size() && tokens.size() < max) {
    const std::size_t here = pos;
    const char32_t cp = next_code_point(line, pos);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) {
        tokens.push_back(line.substr(start, here - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos && tokens.size() < max) tokens.push_back(line.substr(start, pos - start));
  return tokens;
}

bool is_transient_accept_error(const SysError& ec) {
  namespace errc = boost::system::errc;
  return ec == asio::error::no_descriptors                   // EMFILE
         || ec == errc::too_many_files_open_in_system        // ENFILE
         || ec == asio::error::no_buffer_space               // ENOBUFS
         || ec == asio::error::no_memory                     // ENOMEM
         || ec == asio::error::connection_aborted            // ECONNABORTED
         || ec == errc::protocol_error;                      // EPROTO: a handshake that went wrong
}

// The pool itself rather than a strand of it. A command runs on a strand of
// its own, and the server started from it must not inherit that strand:
// every connection of the server would then queue behind every other. The
// server's tasks need none (a connection has one operation at a time, and
// what they share has its own locks).
asio::any_io_executor pool_executor(const asio::any_io_executor& ex) {
  if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return pool_executor(s->get_inner_executor());
  return ex;
}

void emit_quietly(const MockHitEmitter& emit, const MockRule& rule) noexcept {
  try {
    if (emit) emit(MockHit{rule.id, rule.hitCount});
  } catch (...) {
  }
}

// Puts the new server into the slot; a server still held there (another
// start won the race) is stopped. Should the slot not take it, the new
// server is stopped instead. Answers whether the slot took it.
bool install_in_slot(Locked<ServerSlot>& slot, WatchSender<bool> stop, std::uint16_t port,
                     const std::shared_ptr<MockListener>& listener) noexcept {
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
  return taken;
}

// Raises the listener's close when the stop signal turns true or its
// sender goes away.
asio::awaitable<void> watch_stop(WatchReceiver<bool> stop, std::shared_ptr<MockListener> listener) {
  for (;;) {
    const bool changed = co_await stop.changed();
    if (!changed || stop.borrow()) break;
  }
  listener->close();
}

// The time limits of one connection, armed before each wait on the client.
// Its timer shuts the socket down once the deadline passes, which ends
// whatever read or write is pending (a read sees the end of the stream, a
// write fails). The socket itself is only ever touched by the connection's
// task; the watchdog uses the descriptor, and only until `disarm`, under its
// own lock. Moving the deadline costs nothing in the usual case (the timer
// checks it when it fires).
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog(const asio::any_io_executor& ex, tcp::socket::native_handle_type fd) : timer_(ex), fd_(fd) {}

  void arm(Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (disarmed_) return;
    deadline_ = deadline;
    if (waiting_ && timer_.expiry() <= deadline) return;
    start_wait();  // a wait in progress completes as aborted
  }

  // No limit until the next arm (the wait in progress, if any, lapses).
  void pause() {
    std::lock_guard lock(mutex_);
    deadline_ = Clock::time_point::max();
  }

  // Called before the socket is closed: the descriptor is not ours after that.
  void disarm() {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
    if (waiting_) timer_.cancel();
  }

 private:
  // Waits at most kStep at a time, so that a limit set later, but no
  // nearer than kStep (the drain's), never has to cut a wait short.
  void start_wait() {
    timer_.expires_at(std::min(deadline_, Clock::now() + kStep));
    waiting_ = true;
    const std::uint64_t generation = ++generation_;
    timer_.async_wait([self = shared_from_this(), generation](const SysError& ec) { self->expired(generation, ec); });
  }

  void expired(std::uint64_t generation, const SysError& ec) {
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

  static constexpr std::chrono::milliseconds kStep{kMockDrainTimeoutMs};

  std::mutex mutex_;
  asio::steady_timer timer_;
  tcp::socket::native_handle_type fd_;
  Clock::time_point deadline_{};
  std::uint64_t generation_ = 0;
  bool waiting_ = false;
  bool disarmed_ = false;
};

// Shut the sending side, read and drop what the client still sends (bounded
// in bytes, and in time by the watchdog), then close: closing with unread
// input would make the kernel answer with a reset that can destroy the reply
// in flight.
asio::awaitable<void> close_gracefully(tcp::socket& socket, Watchdog& watchdog, std::span<char> scratch) {
  SysError ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    watchdog.arm(Watchdog::Clock::now() + std::chrono::milliseconds(kMockDrainTimeoutMs));
    std::size_t drained = 0;
    while (drained < kMockDrainLimit) {
      auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(scratch.data(), scratch.size()), kTuple);
      if (read_ec || n == 0) break;  // end of stream (the client closed), an error or the deadline
      drained += n;
    }
  }
  watchdog.disarm();
  socket.close(ec);
}

}  // namespace

// ---- the request and the replies -----------------------------------------------

MockRequest parse_mock_request(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  std::string_view line = text;
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::vector<std::string_view> tokens = split_tokens(line, 2);
  MockRequest request;
  request.method = ascii_upper(tokens.empty() ? std::string_view("GET") : tokens[0]);
  request.target = tokens.size() < 2 ? std::string("/") : std::string(tokens[1]);
  request.path = request.target.substr(0, request.target.find('?'));
  request.preflight = request.method == "OPTIONS";
  return request;
}

bool rule_matches_path(const MockRule& rule, std::string_view path) {
  if (rule.matchPrefix) return path.substr(0, rule.path.size()) == rule.path;
  return path == rule.path;
}

bool rule_matches_method(const MockRule& rule, const MockRequest& request) {
  if (request.preflight) return iequals_ascii(rule.method, "OPTIONS");
  return iequals_ascii(rule.method, "ANY") || iequals_ascii(rule.method, request.method);
}

std::optional<MockRule> take_mock_hit(MockRules& rules, const MockRequest& request) {
  return rules.with([&](std::vector<MockRule>& list) -> std::optional<MockRule> {
    for (MockRule& rule : list) {
      if (!rule.enabled || !rule_matches_path(rule, request.path) || !rule_matches_method(rule, request)) continue;
      if (rule.hitCount != std::numeric_limits<std::uint64_t>::max()) ++rule.hitCount;
      return rule;
    }
    return std::nullopt;
  });
}

std::string_view mock_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

std::string mock_reply_head(const MockRule& rule) {
  std::string head = "HTTP/1.1 ";
  head += std::to_string(rule.status);
  head += ' ';
  head += mock_reason_phrase(rule.status);
  head += "\r\n";
  bool has_content_type = false;
  bool has_allow_origin = false;
  for (const KeyValueItem& item : rule.headers) {
    if (!item.enabled) continue;
    const std::string name = sanitise_header_name(item.key);
    if (name.empty() || iequals_ascii(name, "content-length")) continue;
    has_content_type = has_content_type || iequals_ascii(name, "content-type");
    has_allow_origin = has_allow_origin || iequals_ascii(name, "access-control-allow-origin");
    head += name;
    head += ": ";
    head += sanitise_header_value(item.value);
    head += "\r\n";
  }
  if (!has_content_type) head += "Content-Type: application/json; charset=utf-8\r\n";
  if (!has_allow_origin) head += "Access-Control-Allow-Origin: *\r\n";
  head += "X-Mock-Engine: ";
  head += kProductName;
  head += "\r\nContent-Length: ";
  head += std::to_string(rule.body.size());
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

std::string_view mock_preflight_reply() {
  static constexpr std::string_view kReply =
      "HTTP/1.1 204 No Content\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\n"
      "Access-Control-Allow-Headers: *\r\n"
      "X-Mock-Engine: Harbinet\r\n"
      "Content-Length: 0\r\n"
      "Connection: close\r\n"
      "\r\n";
  static_assert(kReply.size() == 225);
  return kReply;
}

std::string mock_not_found_reply(const MockRequest& request) {
  std::string body = R"({"error":"no mock route matched","method":)";
  wire::append_json_string(body, request.method);
  body += R"(,"path":)";
  wire::append_json_string(body, request.path);
  body += '}';
  std::string reply =
      "HTTP/1.1 404 Not Found\r\n"
      "Content-Type: application/json\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Content-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

// ---- the listener ----------------------------------------------------------------

MockListener::MockListener(tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}

void MockListener::close() noexcept {
  close_accepting();
  connections_->close_all();
}

void MockListener::close_accepting() noexcept {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  SysError ignored;
  acceptor_.close(ignored);  // a pending accept completes with operation_aborted
}

asio::any_io_executor MockListener::executor() { return acceptor_.get_executor(); }

bool MockListener::is_closed() const noexcept {
  std::lock_guard lock(mutex_);
  return closed_;
}

asio::awaitable<std::pair<SysError, tcp::socket>> MockListener::accept() {
  auto self = shared_from_this();
  auto accepting = asio::async_initiate<decltype(kTuple), void(SysError, tcp::socket)>(
      [self](auto handler) {
        std::unique_lock lock(self->mutex_);
        if (self->closed_) {
          auto io_ex = self->acceptor_.get_executor();
          lock.unlock();
          auto ex = asio::get_associated_executor(handler, io_ex);
          asio::post(ex, asio::append(std::move(handler), SysError(asio::error::operation_aborted),
                                      tcp::socket(io_ex)));
          return;
        }
        // Started under the lock, so close() never runs on the acceptor at the same time.
        self->acceptor_.async_accept(std::move(handler));
      },
      kTuple);
  auto [ec, socket] = co_await std::move(accepting);
  co_return std::pair<SysError, tcp::socket>(ec, std::move(socket));
}

// ---- the server --------------------------------------------------------------------

AppResult<std::uint16_t> start_mock_server(const asio::any_io_executor& caller_ex, std::uint16_t port,
                                           const std::shared_ptr<MockState>& state, MockHitEmitter emit) {
  const asio::any_io_executor ex = pool_executor(caller_ex);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(ex);
  SysError ec;
  acceptor.open(endpoint.protocol(), ec);
#if !defined(_WIN32)
  // Lets a restart bind while connections of the last run linger in TIME_WAIT
  // (on Windows this option would let others take the port).
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return unexpected(
        AppError::server("mock bind 127.0.0.1:" + std::to_string(port) + " failed: " + ec.message()));
  }
  std::uint16_t bound = port;
  if (auto local = acceptor.local_endpoint(ec); !ec) bound = local.port();

  auto listener = std::make_shared<MockListener>(std::move(acceptor));
  auto [stop_tx, stop_rx] = make_watch(false);
  asio::co_spawn(ex, watch_stop(stop_rx, listener), asio::detached);
  asio::co_spawn(ex, run_mock_server(listener, std::move(stop_rx), state, std::move(emit)),
                 [](std::exception_ptr) {});
  install_in_slot(state->server_slot, std::move(stop_tx), bound, listener);
  return bound;
}

namespace {

// One of the server's accept loops; the last of them to end empties the slot.
asio::awaitable<void> accept_connections(std::shared_ptr<MockListener> listener, WatchReceiver<bool> stop,
                                         std::shared_ptr<MockState> state, MockHitEmitter emit,
                                         std::shared_ptr<std::atomic<int>> running) {
  // The rule list, shared with every connection; it keeps the state alive.
  std::shared_ptr<MockRules> rules(state, &state->rules);
  const asio::any_io_executor ex = listener->executor();
  asio::steady_timer pause(ex);
  for (;;) {
    if (stop.is_closed() || stop.borrow()) break;
    auto [ec, socket] = co_await listener->accept();
    if (!ec) {
      // Starts inline up to its first wait; a task of its own from then on.
      asio::co_spawn(ex, handle_mock_connection(std::move(socket), rules, emit, listener->connections()),
                     [](std::exception_ptr) {});
      continue;
    }
    if (ec == asio::error::operation_aborted || listener->is_closed()) break;
    if (!is_transient_accept_error(ec)) break;
    // Out of descriptors or buffers: the waiting connection stays queued,
    // so wait a moment and try again rather than spin or give up.
    pause.expires_after(std::chrono::milliseconds(kAcceptRetryPauseMs));
    co_await pause.async_wait(kTuple);
  }
  listener->close_accepting();  // ends the other loops too
  if (running->fetch_sub(1) == 1) release_server_slot(state->server_slot, listener.get());
}

}  // namespace

asio::awaitable<void> run_mock_server(std::shared_ptr<MockListener> listener, WatchReceiver<bool> stop,
                                      std::shared_ptr<MockState> state, MockHitEmitter emit) {
  const asio::any_io_executor ex = listener->executor();
  auto running = std::make_shared<std::atomic<int>>(kConcurrentAccepts);
  for (int i = 1; i < kConcurrentAccepts; ++i) {
    asio::co_spawn(ex, accept_connections(listener, stop, state, emit, running), [](std::exception_ptr) {});
  }
  auto accepting = accept_connections(std::move(listener), std::move(stop), std::move(state), std::move(emit),
                                      std::move(running));
  co_await std::move(accepting);
}

asio::awaitable<void> handle_mock_connection(tcp::socket socket, std::shared_ptr<MockRules> rules,
                                             MockHitEmitter emit, std::shared_ptr<ServedConnections> connections) {
  using Clock = Watchdog::Clock;
  // Leaves the server's set when the task ends, before the socket closes.
  ConnectionTicket ticket;
  if (connections) {
    ticket = connections->admit(socket);
    if (!ticket) co_return;  // stopped since the accept
  }
  std::array<char, kMockReadLimit> area{};
  const asio::any_io_executor ex = socket.get_executor();
  // Bounds every wait on the client; armed only when one begins.
  auto watchdog = std::make_shared<Watchdog>(ex, socket.native_handle());
  const auto connected = Clock::now();

  // The request has often arrived with the connection: take it without a
  // round through the scheduler when it is there, else wait for it.
  SysError read_ec;
  socket.non_blocking(true, read_ec);
  std::size_t n = read_ec ? 0 : socket.read_some(asio::buffer(area), read_ec);
  if (read_ec == asio::error::would_block || read_ec == asio::error::try_again) {
    watchdog->arm(connected + std::chrono::milliseconds(kMockReadTimeoutMs));
    auto [async_ec, async_n] = co_await socket.async_read_some(asio::buffer(area), kTuple);
    read_ec = async_ec;
    n = async_n;
    watchdog->pause();  // a delay may follow: the read's limit is spent
  }
  if (read_ec || n == 0) {  // silent client (the watchdog ended the read), error or end of stream
    watchdog->disarm();
    co_return;
  }

  const MockRequest request = parse_mock_request(std::string_view(area.data(), n));
  std::optional<MockRule> hit;
  try {
    hit = take_mock_hit(*rules, request);
  } catch (...) {
    watchdog->disarm();
    co_return;  // the rule list cannot be had: no reply
  }

  std::string head;
  std::string_view body;
  if (hit) {
    emit_quietly(emit, *hit);
    const auto delay = std::chrono::milliseconds(std::min(hit->delayMs, kMockMaxDelayMs));
    if (delay.count() > 0) {
      asio::steady_timer timer(ex);
      timer.expires_after(delay);
      co_await timer.async_wait(kTuple);
    }
    head = mock_reply_head(*hit);
    body = hit->body;
  } else {
    if (request.preflight) {
      body = mock_preflight_reply();
    } else {
      head = mock_not_found_reply(request);
    }
  }

  // A stop while the request was read or the delay ran: no reply at all.
  if (!ticket.begin_reply()) {
    watchdog->disarm();
    co_return;
  }

  // Written at once when the socket takes it all (the usual case), the rest
  // by waiting. Write errors are ignored.
  SysError write_ec;
  const std::array<asio::const_buffer, 2> reply{asio::buffer(head), asio::buffer(body)};
  const std::size_t written = socket.write_some(reply, write_ec);
  if (!write_ec || write_ec == asio::error::would_block || write_ec == asio::error::try_again) {
    const std::size_t done = write_ec ? 0 : written;
    if (done < head.size() + body.size()) {
      watchdog->arm(Clock::now() + kWriteTimeout);
      const std::array<asio::const_buffer, 2> rest =
          done < head.size() ? std::array<asio::const_buffer, 2>{reply[0] + done, reply[1]}
                             : std::array<asio::const_buffer, 2>{asio::const_buffer(), reply[1] + (done - head.size())};
      (void)co_await asio::async_write(socket, rest, kTuple);
    }
  }

  ticket.leave();  // the reply is out; the socket is about to close
  auto closing = close_gracefully(socket, *watchdog, std::span<char>(area.data(), area.size()));
  co_await std::move(closing);
}

}  // namespace harbinet
