#pragma once
// Helpers for the capture proxy tests: a running proxy on a port of its own
// with the entries and events it produced, a raw blocking client, and a
// scripted upstream server on 127.0.0.1. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/servers/proxy.h"
#include "tests/http/http_test_support.h"

namespace harbinet::testing {

inline constexpr std::chrono::seconds kProxyWaitBound{20};

// A blocking TCP client of 127.0.0.1 whose reads give up after the bound.
class RawClient {
 public:
  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { close(); }

  bool connect(std::uint16_t port) {
    close();
    fd_ = connect_loopback(port, kProxyWaitBound);
    return fd_ >= 0;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the peer closes (or resets, or the bound passes).
  std::string read_all() {
    std::string out;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      last_error = n == 0 ? 0 : errno;
      return out;
    }
  }

  // At least `n` bytes (fewer when the stream ends first).
  std::string read_at_least(std::size_t n) {
    std::string out;
    char buf[16384];
    while (out.size() < n) {
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) {
        last_error = got == 0 ? 0 : errno;
        break;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd() const { return fd_; }
  int last_error = 0;  // errno of the read that ended read_all (0: a clean end)

 private:
  int fd_ = -1;
};

// One whole request (head and body) and one reply, bytes as they come.
inline std::string one_exchange(std::uint16_t port, std::string_view request) {
  RawClient c;
  if (!c.connect(port)) return "(connect failed)";
  c.send(request);
  return c.read_all();
}

// A server on 127.0.0.1 that hands every accepted connection, after reading
// its request head and Content-Length body (unless `raw`), to `respond`,
// which writes what it likes; the connection is closed afterwards.
class ScriptedUpstream {
 public:
  using Respond = std::function<void(int fd, const std::string& request)>;

  explicit ScriptedUpstream(Respond respond, bool raw = false) : respond_(std::move(respond)), raw_(raw) {
    listen_fd_ = harbinet::testing::listen_on_loopback(64, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ScriptedUpstream(const ScriptedUpstream&) = delete;
  ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;
  ~ScriptedUpstream() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      timeval tv{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request = raw_ ? std::string() : read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      respond_(fd, request);
      ::close(fd);
    }
  }

  static std::string read_request(int fd) {
    std::string in;
    char buf[8192];
    std::size_t need = std::string::npos;
    for (;;) {
      if (need == std::string::npos) {
        const std::size_t end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          std::size_t length = 0;
          std::string lower;
          for (char ch : in.substr(0, end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          const std::size_t cl = lower.find("\r\ncontent-length:");
          if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 17));
          need = end + 4 + length;
        }
      }
      if (need != std::string::npos && in.size() >= need) return in;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return in;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  Respond respond_;
  bool raw_ = false;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Reads from fd until `n` bytes came or the stream ended.
inline std::string recv_at_least(int fd, std::size_t n) {
  std::string out;
  char buf[8192];
  while (out.size() < n) {
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes with a reset instead of an orderly end.
inline void reset_close(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// How many connections the server in `slot` holds open (0: none runs).
inline std::size_t open_connections(Locked<ServerSlot>& slot) {
  std::shared_ptr<ListenerCloser> closer;
  slot.read([&](const ServerSlot& s) { closer = s.listener; });
  auto listener = std::dynamic_pointer_cast<LoopbackListener>(closer);
  return listener ? listener->connections()->size() : 0;
}

// Waits (within the bound) until the server in `slot` holds `n` connections.
inline bool wait_open_connections(Locked<ServerSlot>& slot, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + kProxyWaitBound;
  while (open_connections(slot) != n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether `fd` stays without anything to read (no data, no end) for `wait`.
inline bool stays_quiet(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

// A slow client: sends `start`, then one byte every `every` (a header value
// that never ends), until the server closes the connection or `bound`
// passes. Answers whether the server closed it, and what it sent before.
struct Trickled {
  bool closed = false;
  std::string received;
};
inline Trickled trickle_until_closed(int fd, std::string_view start, std::chrono::milliseconds every,
                                     std::chrono::seconds bound) {
  Trickled out;
  const auto until = std::chrono::steady_clock::now() + bound;
  if (::send(fd, start.data(), start.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(start.size())) {
    out.closed = true;
    return out;
  }
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(every.count())) > 0) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        out.closed = true;
        return out;
      }
      out.received.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
      out.closed = true;
      return out;
    }
  }
  return out;
}

// A proxy started on a free port with its own state; stopped at the end.
class RunningProxy {
 public:
  explicit RunningProxy(ServerLimits limits = {}) : state(std::make_shared<ProxyState>()) {
    auto started = start_proxy_server(0, state, [this](const ProxyEntry& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      cv_.notify_all();
    }, limits);
    if (started) port = started.value();
  }
  ~RunningProxy() { stop_server(state->server_slot); }

  void set_exclude_hosts(std::vector<std::string> hosts) {
    state->exclude_hosts.with([&](std::vector<std::string>& list) { list = std::move(hosts); });
  }

  // Waits until at least `n` events have been emitted; answers them all.
  std::vector<ProxyEntry> wait_events(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kProxyWaitBound, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<ProxyEntry> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<ProxyEntry> entries() {
    return state->entries.read(
        [](const std::deque<ProxyEntry>& d) { return std::vector<ProxyEntry>(d.begin(), d.end()); });
  }

  std::shared_ptr<ProxyState> state;
  std::uint16_t port = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ProxyEntry> events_;
};

// The value of the first header `name` (lower case) in an HTTP message head.
inline std::string head_value(const std::string& message, std::string_view name) {
  const std::size_t end = message.find("\r\n\r\n");
  std::string head = message.substr(0, end);
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    const std::size_t colon = head.find(':', pos);
    const std::size_t eol = head.find("\r\n", pos);
    if (colon == std::string::npos || (eol != std::string::npos && colon > eol)) continue;
    std::string n = head.substr(pos, colon - pos);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) {
      std::string v = head.substr(colon + 1, (eol == std::string::npos ? head.size() : eol) - colon - 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
  }
  return "(absent)";
}

inline std::string body_of(const std::string& message) {
  const std::size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : message.substr(end + 4);
}

// Decodes a chunked body; `complete` tells whether the last chunk came.
inline std::string dechunk(std::string_view body, bool& complete) {
  std::string out;
  complete = false;
  for (;;) {
    const std::size_t crlf = body.find("\r\n");
    if (crlf == std::string_view::npos) return out;
    const std::size_t size = std::stoul(std::string(body.substr(0, crlf)), nullptr, 16);
    body.remove_prefix(crlf + 2);
    if (size == 0) {
      complete = body.substr(0, 2) == "\r\n";
      return out;
    }
    if (body.size() < size + 2) {
      out.append(body.substr(0, std::min(size, body.size())));
      return out;
    }
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

}  // namespace harbinet::testing
