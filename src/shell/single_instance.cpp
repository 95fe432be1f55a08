/*
 * Lets the first launch hold the application and later ones ask it to show itself. claim_instance
 * takes a file lock, which decides who is first, then listens on a Unix socket that the server
 * works through GLib sources on the given context. A later launch gets a claim without a server
 * and can call ask_primary_to_show. Around a restart, hand_over keeps lock and socket open across
 * the exec, and claim_instance in the new image picks them up through an environment variable. The
 * server's state has no mutex, so its methods belong on the thread that runs the context.
 */
#include "src/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>
#include <utility>

#include "model/records.h"
#include "src/state/app_dir.h"

namespace harbinet::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long a client may take to send its whole line before it is cut off without a reply.
constexpr std::chrono::seconds kConnectionBound{2};

// Reads errno, so it must be called before a close or any other call that may change it.
std::string errno_text(std::string_view what) {
  std::string out(what);
  out += ": ";
  out += std::strerror(errno);
  return out;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  // The terminating zero must fit as well: of the 108 bytes Linux provides, a path may use 107.
  if (p.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Owns both descriptors and the socket file until hand_over. The sources hold its bare address, so
// it must stay where it was built and destroy them before it goes.
class UnixInstanceServer final : public InstanceServer {
 public:
  UnixInstanceServer(int lock_fd, int listen_fd, fs::path socket, GMainContext* context,
                     std::function<void()> on_show)
      : lock_fd_(lock_fd),
        listen_fd_(listen_fd),
        socket_(std::move(socket)),
        context_(g_main_context_ref(context)),
        on_show_(std::move(on_show)) {
    listen_source_ = g_unix_fd_source_new(listen_fd_, G_IO_IN);
    g_source_set_callback(listen_source_, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) {
                            static_cast<UnixInstanceServer*>(self)->accept_all();
                            return gboolean(G_SOURCE_CONTINUE);
                          }),
                          this, nullptr);
    g_source_attach(listen_source_, context_);
  }

  ~UnixInstanceServer() override {
    stop_serving();
    // After a hand-over the next image owns all of this. Otherwise the lock is closed last: while
    // it is held, no other launch can have put its own socket at this path for the unlink to
    // remove.
    if (!handed_over_) {
      ::close(listen_fd_);
      ::unlink(socket_.c_str());
      ::close(lock_fd_);
    }
    g_main_context_unref(context_);
  }

  std::string hand_over() override {
    // Open connections are closed without a reply. The socket goes on listening, so clients that
    // connect during the exec wait in its queue for the next image.
    stop_serving();
    for (int fd : {lock_fd_, listen_fd_}) {
      const int flags = ::fcntl(fd, F_GETFD);
      // With the flag set, the exec would close both descriptors, and the lock would be lost with
      // its last descriptor.
      if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    handed_over_ = true;
    // Lock 5 and socket 7 give "5,7", the form that take_handed_over reads.
    return std::to_string(lock_fd_) + "," + std::to_string(listen_fd_);
  }

 private:
  // One accepted client. Both sources keep a pointer to it, so it lives in a std::list, where
  // adding or erasing others does not move it.
  struct Connection {
    UnixInstanceServer* server = nullptr;
    int fd = -1;
    std::string line;
    GSource* io = nullptr;
    GSource* timer = nullptr;
  };
  using Iter = std::list<Connection>::iterator;

  void accept_all() {
    for (;;) {
      // The listening socket does not block, so this fails once the queue is empty, which ends the
      // loop.
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.push_back(Connection{this, fd, {}, nullptr, nullptr});
      Connection& c = connections_.back();
      c.io = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
      g_source_set_callback(c.io, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer conn) {
                              auto* c = static_cast<Connection*>(conn);
                              c->server->readable(*c);
                              // readable may have destroyed this very source by now; GLib then
                              // disregards the returned value.
                              return gboolean(G_SOURCE_CONTINUE);
                            }),
                            &c, nullptr);
      g_source_attach(c.io, context_);
      c.timer = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kConnectionBound).count()));
      g_source_set_callback(
          c.timer,
          +[](gpointer conn) {
            auto* c = static_cast<Connection*>(conn);
            // Time is up: no request, so the client is closed without a reply. This also destroys
            // the timer that is just running.
            c->server->finish(*c, std::nullopt);
            return gboolean(G_SOURCE_REMOVE);
          },
          &c, nullptr);
      g_source_attach(c.timer, context_);
    }
  }

  void readable(Connection& c) {
    char buf[128];
    for (;;) {
      const ssize_t n = ::read(c.fd, buf, sizeof(buf));
      if (n > 0) {
        // A line may arrive in pieces, over several reads or several calls; they add up here.
        c.line.append(buf, static_cast<std::size_t>(n));
        const std::size_t nl = c.line.find('\n');
        // finish erases `c`, so each call to it must also leave this function.
        if (nl != std::string::npos) return finish(c, parse_instance_request(std::string_view(c.line).substr(0, nl)));
        // Without this limit, a client that never ends its line could make the buffer grow until
        // the timer fires.
        if (c.line.size() > kInstanceMaxLine) return finish(c, InstanceRequest::Unknown);
        continue;
      }
      // Nothing more for now: the source calls again when data comes, and the timer keeps running.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      // End of input without a whole line.
      return finish(c, c.line.empty() ? std::nullopt : std::optional(InstanceRequest::Unknown));
    }
  }

  // Answers (when there is a request) and closes; a show request is acted
  // on after its answer has been written, so the second launch can end.
  void finish(Connection& c, std::optional<InstanceRequest> request) {
    if (request) {
      // The client may be gone already. MSG_NOSIGNAL makes that a plain error, which is ignored,
      // where SIGPIPE would by default end the process.
      std::string reply(instance_reply(*request));
      reply += '\n';
      (void)!::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    // The callbacks know only the address, so the list is searched for the matching iterator.
    for (Iter it = connections_.begin(); it != connections_.end(); ++it) {
      if (&*it == &c) {
        close_connection(it);
        break;
      }
    }
    // `c` no longer exists here, so only `request`, a copy, may be used. An empty request compares
    // unequal to Show.
    if (request == InstanceRequest::Show && on_show_) on_show_();
  }

  // May run twice, from hand_over and then from the destructor: the empty list and the null source
  // make the second run do nothing.
  void stop_serving() {
    while (!connections_.empty()) close_connection(connections_.begin());
    if (listen_source_ != nullptr) {
      g_source_destroy(listen_source_);
      g_source_unref(listen_source_);
      listen_source_ = nullptr;
    }
  }

  void close_connection(Iter it) {
    // The sources go before the descriptor is closed, else the context could poll a number that
    // the next accept hands out again. Destroying detaches a source from the context; the unref
    // gives back the reference its creation gave us.
    if (it->io != nullptr) {
      g_source_destroy(it->io);
      g_source_unref(it->io);
    }
    if (it->timer != nullptr) {
      g_source_destroy(it->timer);
      g_source_unref(it->timer);
    }
    ::close(it->fd);
    connections_.erase(it);
  }

  int lock_fd_;
  int listen_fd_;
  fs::path socket_;
  GMainContext* context_;
  std::function<void()> on_show_;
  GSource* listen_source_ = nullptr;
  std::list<Connection> connections_;
  bool handed_over_ = false;
};

// One descriptor number of the hand-over variable; -1 when it is none.
int handed_fd(std::string_view text) {
  // Nine digits at most, so the sum stays within int. Numbers 0 to 2 are refused below, being the
  // standard streams: "7" gives 7, "2" and "7x" give -1.
  if (text.empty() || text.size() > 9) return -1;
  int fd = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd > 2 ? fd : -1;
}

// What the previous image of this process handed over, when the variable
// names the lock file of `paths` (still locked through it) and a socket
// listening on the socket path of `paths`. The variable is taken out of the environment either way, so
// nothing started later sees it.
std::optional<std::pair<int, int>> take_handed_over(const InstancePaths& paths) {
  const char* value = std::getenv(kInstanceHandoverVariable);
  if (value == nullptr) return std::nullopt;
  // Copied first, as the pointer must not be used once the variable has been removed.
  const std::string text(value);
  ::unsetenv(kInstanceHandoverVariable);
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const int lock_fd = handed_fd(std::string_view(text).substr(0, comma));
  const int listen_fd = handed_fd(std::string_view(text).substr(comma + 1));
  if (lock_fd < 0 || listen_fd < 0 || lock_fd == listen_fd) return std::nullopt;

  struct stat held {}, named {};
  // Equal device and inode prove that the descriptor is the file now at the lock path, not another
  // file that happens to have this number or an older file since replaced.
  if (::fstat(lock_fd, &held) != 0 || ::stat(paths.lock.c_str(), &named) != 0 || !S_ISREG(held.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return std::nullopt;
  }
  int accepting = 0;
  socklen_t len = sizeof(accepting);
  sockaddr_un addr{};
  socklen_t addr_len = sizeof(addr);
  // SO_ACCEPTCONN tells a listening socket from a merely connected or bound one; the address then
  // ties it to our path.
  if (::getsockopt(listen_fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || accepting == 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0 || addr.sun_family != AF_UNIX ||
      paths.socket.native() != addr.sun_path) {
    return std::nullopt;
  }
  // Ours already: the lock is held through this very descriptor.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  for (int fd : {lock_fd, listen_fd}) {
    // Puts back the flag that hand_over cleared, so that programs started later do not inherit the
    // pair.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    const int status = ::fcntl(fd, F_GETFL);
    // accept_all runs until accept4 fails, so a blocking socket would hold up the main loop there.
    if (fd == listen_fd && status >= 0) (void)::fcntl(fd, F_SETFL, status | O_NONBLOCK);
  }
  return std::pair(lock_fd, listen_fd);
}

}  // namespace

InstanceRequest parse_instance_request(std::string_view line) {
  // A line ended by "\r\n" counts too: one '\r' is dropped, then the match must be exact.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == kInstanceShowRequest ? InstanceRequest::Show : InstanceRequest::Unknown;
}

std::string_view instance_reply(InstanceRequest request) {
  return request == InstanceRequest::Show ? kInstanceShownReply : kInstanceUnknownReply;
}

std::optional<InstancePaths> instance_paths_in(const fs::path& dir) {
  InstancePaths p{dir, dir / "instance.sock", dir / "instance.lock"};
  sockaddr_un addr{};
  // The address is filled only to learn whether the socket path fits; the result is thrown away.
  if (!fill_address(p.socket, addr)) return std::nullopt;
  return p;
}

std::optional<InstancePaths> default_instance_paths() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) {
      // A runtime directory that is unset, relative, missing or too long for a socket path leads
      // on to the application directory.
      if (auto p = instance_paths_in(fs::path(runtime) / std::string(kAppIdentifier))) return p;
    }
  }
  if (auto dir = default_app_dir()) return instance_paths_in(*dir);
  return std::nullopt;
}

Result<InstanceClaim, std::string> claim_instance(const InstancePaths& paths, GMainContext* context,
                                                  std::function<void()> on_show) {
  if (context == nullptr) context = g_main_context_default();
  // Must come before the locking below: flock treats a newly opened descriptor as a different
  // holder, so after a restart our own inherited lock would refuse us and this process would pass
  // for a second launch.
  if (auto handed = take_handed_over(paths)) {
    return InstanceClaim{true, std::make_unique<UnixInstanceServer>(handed->first, handed->second, paths.socket,
                                                                    context, std::move(on_show))};
  }
  std::error_code ec;
  fs::create_directories(paths.dir, ec);
  if (ec) return unexpected("cannot create " + paths.dir.string() + ": " + ec.message());
  ::chmod(paths.dir.c_str(), 0700);

  // The file itself means nothing, only the lock on it, and it is left in place at exit. Were it
  // deleted, two launches could each lock a different file under the same name.
  const int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return unexpected(errno_text("cannot open " + paths.lock.string()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close can change errno. A lock held elsewhere is no error: the caller gets a
    // claim that is not first and has no server.
    const bool taken = errno == EWOULDBLOCK;
    std::string why = errno_text("cannot lock " + paths.lock.string());
    ::close(lock_fd);
    if (taken) return InstanceClaim{false, nullptr};
    return unexpected(std::move(why));
  }

  sockaddr_un addr{};
  // From here on each failure must close lock_fd, or this process would keep the lock with nobody
  // answering on the socket.
  if (!fill_address(paths.socket, addr)) {
    ::close(lock_fd);
    return unexpected("socket path too long: " + paths.socket.string());
  }
  // We hold the lock, so a socket file left here belongs to a launch that
  // is gone.
  ::unlink(paths.socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::string why = errno_text("cannot create a socket");
    ::close(lock_fd);
    return unexpected(std::move(why));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
    std::string why = errno_text("cannot listen on " + paths.socket.string());
    ::close(fd);
    ::close(lock_fd);
    return unexpected(std::move(why));
  }
  ::chmod(paths.socket.c_str(), 0600);
  // From here the server owns both descriptors and closes them, unless they are handed over.
  return InstanceClaim{true, std::make_unique<UnixInstanceServer>(lock_fd, fd, paths.socket, context,
                                                                  std::move(on_show))};
}

bool ask_primary_to_show(const InstancePaths& paths, std::chrono::milliseconds bound) {
  sockaddr_un addr{};
  if (!fill_address(paths.socket, addr)) return false;
  // One deadline covers connecting and waiting: of a bound of 500 ms, 120 ms spent on connecting
  // leave 380 ms for the reply.
  const auto deadline = Clock::now() + bound;
  // The first launch may hold the lock and not listen yet: retry until the
  // bound.
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) break;
    ::close(fd);
    fd = -1;
    // Tested after the attempt, so even a bound of zero tries once.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::string request(kInstanceShowRequest);
  request += '\n';
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string answer;
  while (ok) {
    // Worked out anew each round, so interrupted polls and replies in pieces do not lengthen the
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos || answer.size() > kInstanceMaxLine) break;
  }
  ::close(fd);
  // True only for a whole line that equals the expected reply; a timeout, an early close or
  // another reply gives false.
  const std::size_t nl = answer.find('\n');
  return nl != std::string::npos && std::string_view(answer).substr(0, nl) == kInstanceShownReply;
}

}  // namespace harbinet::shell
