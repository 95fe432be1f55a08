#include "src/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>

#include "model/text.h"
#include "src/workspace/env.h"

namespace asio = boost::asio;

namespace harbinet {

namespace {

using Clock = std::chrono::steady_clock;

// A redirect answer's own body is read and dropped so its connection can be
// reused; past this many bytes the connection is given up instead.
constexpr std::uint64_t kRedirectBodyLimit = 64 * 1024;
constexpr long kReceiveBufferSize = 128 * 1024;
// libcurl allocates the receive buffer for every transfer and frees it at
// the end; one this large, freed on a thread of many short exchanges, makes
// the allocator hand its pages back to the system each time (a TLB flush on
// every thread of the process). A driven client, which carries those
// exchanges, takes libcurl's usual size instead.
constexpr long kDrivenReceiveBufferSize = 16 * 1024;
// As many as the load benchmark keeps in flight, so that none is remade.
constexpr std::size_t kSpareEasyHandles = static_cast<std::size_t>(kPoolMaxConnections);
// The number is part of the text, so it has to be changed together with kMaxRedirects, which
// hop_done compares against.
constexpr std::string_view kTooManyRedirects = "Maximum (10) redirects followed";

std::once_flag g_curl_init_once;
// Written once inside the call_once, then read by create to explain a failure; a failed
// initialisation is not tried again.
CURLcode g_curl_init_code = CURLE_OK;

// Runs the process-wide libcurl set-up on the first call; later callers, from whatever thread,
// wait for it and see the same outcome.
bool curl_ready() {
  std::call_once(g_curl_init_once, [] { g_curl_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return g_curl_init_code == CURLE_OK;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Takes blanks off both ends but line endings only off the back, since header lines arrive from
// libcurl with their CRLF still attached. A line of blanks and line ending alone comes out empty.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_ows(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Other 3xx codes, such as 300 and 304, are not in the list and reach the handler as ordinary
// answers even if they carry a Location.
bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every value of one name together, names in order of first arrival.
std::vector<HeaderField> group_by_name(std::vector<HeaderField> fields) {
  // The usual answer has a few fields, each name once: a plain look over
  // them settles that without building an index.
  constexpr std::size_t kPlainLook = 32;
  if (fields.size() <= kPlainLook) {
    bool repeated = false;
    for (std::size_t i = 1; i < fields.size() && !repeated; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (fields[j].name == fields[i].name) {
          repeated = true;
          break;
        }
      }
    }
    if (!repeated) return fields;
  }
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
  std::vector<const std::string*> order;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto [it, fresh] = positions.try_emplace(fields[i].name);
    if (fresh) order.push_back(&it->first);
    it->second.push_back(i);
  }
  if (order.size() == fields.size()) return fields;
  std::vector<HeaderField> out;
  out.reserve(fields.size());
  for (const std::string* name : order) {
    for (std::size_t i : positions[*name]) out.push_back(std::move(fields[i]));
  }
  return out;
}

std::optional<std::uint64_t> parse_length(std::string_view s) {
  // The longest accepted number, nineteen nines, is just under 10^19 and fits in 64 bits (about
  // 1.8 * 10^19), so the loop below cannot overflow. Signs, blanks and comma lists fail the digit
  // test and give no length.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Decides whether a redirect may keep its credentials. A missing port counts as the scheme's
// default, so going from http to https on the same host without explicit ports compares 80 with
// 443 and is a change.
bool same_host_and_port(const url::Url& a, const url::Url& b) {
  const auto host = [](const url::Url& u) { return u.host ? u.host->text : std::string(); };
  const auto port = [](const url::Url& u) { return u.port ? u.port : url::default_port(u.scheme); };
  return host(a) == host(b) && port(a) == port(b);
}

// A CR or LF would end the header line early and start another one, a NUL would cut the C string
// handed to libcurl, and a colon in the name would move the split between name and value.
// launch_hop leaves out fields that fail here.
bool safe_header_line(const HeaderField& h) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !h.name.empty() && std::none_of(h.name.begin(), h.name.end(), bad) &&
         h.name.find(':') == std::string::npos && std::none_of(h.value.begin(), h.value.end(), bad);
}

}  // namespace

// Compares exactly, which works because on_header stores names in lower case; a name passed with
// capitals finds nothing. Returns the first match, or null, and the pointer is good only as long
// as the headers are left unchanged.
const HeaderField* ResponseHead::find(std::string_view lower_name) const {
  for (const auto& h : headers) {
    if (h.name == lower_name) return &h;
  }
  return nullptr;
}

// ---- the engine -------------------------------------------------------------------

namespace detail {

// Everything about one request across all its redirect hops. It lives on the heap and must not
// move while attached, because libcurl holds its address for the callbacks and also points into
// errbuf, the request body and the header list.
struct Transfer {
  std::uint64_t id = 0;
  ClientKind kind = ClientKind::Follow;
  CURL* easy = nullptr;
  bool attached = false;  // added to the multi handle
  PreparedRequest request;
  std::shared_ptr<StreamHandler> handler;
  // libcurl uses this list without copying it, so it is freed only when a new hop rebuilds it or
  // the transfer is released.
  curl_slist* header_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  // Fixed once in begin and shared by all hops, so a chain of redirects cannot stretch the
  // time-out.
  std::optional<Clock::time_point> deadline;
  // Hops followed so far; unlike the answer state below, it is kept from hop to hop.
  int redirects = 0;

  // The answer being read (reset at every status line).
  std::uint16_t status = 0;
  std::vector<HeaderField> fields;
  // Once set, later header lines are taken for trailers and ignored, and a failure is reported as
  // BodyFailed instead of SendFailed.
  bool head_delivered = false;
  std::optional<url::Url> redirect_to;  // set when this answer is followed
  std::uint64_t discarded = 0;
  // Tells our own cut of an overlong redirect body apart from a real write error; libcurl reports
  // both as CURLE_WRITE_ERROR.
  bool discard_cut = false;

  bool paused = false;       // the handler asked for a pause
  // Differs from paused: the handler may have asked for a pause while curl has not yet brought
  // more data. Only when this is set does resume have to call curl_easy_pause.
  bool curl_paused = false;  // curl holds data for us (we returned PAUSE)
  // Set when the handler returns Stop, so that the write error libcurl then reports is turned into
  // Stopped and not into a failure.
  bool stop_requested = false;
};

namespace {

enum class CommandKind : std::uint8_t { Start, Resume, Cancel, CancelAll };

// A message to the engine thread. Only Start carries a transfer; Resume and Cancel name one by id,
// and CancelAll uses neither.
struct Command {
  CommandKind kind;
  std::uint64_t id = 0;
  std::unique_ptr<Transfer> transfer;
};

}  // namespace

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(ClientKind kind, CURLM* multi) : kind_(kind), multi_(multi) {}
  ~Engine() { stop(false); }

  // Drives the multi handle from `driver` (one thread) instead of a thread
  // of its own: libcurl's sockets wait in that thread's reactor beside its
  // other work and its timer is one of that thread's timers, so a transfer
  // started there and its callbacks never leave the thread. Before the
  // first transfer.
  void drive_from(asio::any_io_executor driver) {
    driver_ = driver;
    timer_.emplace(driver);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  // Has to be called once before the first submit, which compares the calling thread with
  // thread_id_.
  void run_thread() {
    thread_ = std::thread([this] { run(); });
    thread_id_ = thread_.get_id();
  }

  // Ends the engine thread. With `notify`, every transfer in flight gets
  // on_done(Cancelled); without, handlers are dropped unseen (process exit,
  // when the executors they would post to may be gone).
  void stop(bool notify) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      notify_on_stop_ = notify;
      // A driven engine lives as long as the thread that drives it (the
      // life of the process): it only stops taking work.
      if (driver_) return;
      curl_multi_wakeup(multi_);
    }
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

  // Ids only have to be unique, so relaxed ordering is enough. Counting starts at 1, which leaves
  // 0 for commands that name no transfer.
  std::uint64_t reserve_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  void submit(std::uint64_t id, PreparedRequest request, std::shared_ptr<StreamHandler> handler) {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->kind = kind_;
    t->request = std::move(request);
    t->handler = std::move(handler);
    if (driver_) {
      if (!is_stopping()) {
        asio::post(*driver_, [self = shared_from_this(), t = std::move(t)]() mutable {
          if (self->is_stopping()) return;
          self->begin(std::move(t));  // libcurl asks for a run through its timer
        });
        return;
      }
      t->handler->on_done({TransferStatus::Cancelled, {}, Clock::now()});
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (!stopping_) {
        commands_.push_back({CommandKind::Start, id, std::move(t)});
        // A handler that starts the next transfer runs on the engine
        // thread, which looks at its commands before it polls again.
        if (std::this_thread::get_id() != thread_id_) curl_multi_wakeup(multi_);
        return;
      }
    }
    t->handler->on_done({TransferStatus::Cancelled, {}, Clock::now()});
  }

  void post(CommandKind kind, std::uint64_t id) {
    if (driver_) {
      if (is_stopping()) return;
      asio::post(*driver_, [self = shared_from_this(), kind, id] {
        if (self->is_stopping()) return;
        Command c{kind, id, nullptr};
        self->apply(c);
        // A resumed transfer reads again on the next run of its timers.
        if (kind == CommandKind::Resume) self->action(CURL_SOCKET_TIMEOUT, 0);
      });
      return;
    }
    std::lock_guard lock(mu_);
    if (stopping_) return;
    commands_.push_back({kind, id, nullptr});
    // Under the lock: the engine cleans the multi handle up only after it
    // has seen stopping_ under this lock.
    curl_multi_wakeup(multi_);
  }

 private:
  // One round applies the queued commands, lets libcurl move data, which calls on_header and
  // on_write, and then handles finished hops. It goes to sleep only if nothing was queued in the
  // meantime.
  void run() {
    std::vector<Command> batch;
    for (;;) {
      batch.clear();
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
        // Takes the whole queue in one step so that mu_ is free while commands are applied.
        // Applying one can call a handler that submits again, and locking mu_ twice on one thread
        // would deadlock.
        batch.swap(commands_);
      }
      for (auto& c : batch) apply(c);
      int running = 0;
      curl_multi_perform(multi_, &running);
      drain_messages();
      {
        std::lock_guard lock(mu_);
        // Callbacks in this round may have queued commands; submit skips the wake-up on this
        // thread, so without this check a new transfer could wait for the poll to end.
        if (stopping_ || !commands_.empty()) continue;
      }
      // 1000 ms is only the longest sleep: socket activity, libcurl's own timers or a wake-up end
      // it sooner. A wake-up sent just before the poll begins is remembered by libcurl and makes
      // it return at once.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    shut_down();
  }

  bool is_stopping() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // ---- driven mode (drive_from) ----

  // One of libcurl's sockets as the driving thread's reactor watches it.
  // The sockets of connections (opened through on_open) stay registered
  // while libcurl keeps the connection, also between its transfers; any
  // other socket (a resolver's) is let go when libcurl stops watching it.
  struct Watch {
    Watch(const asio::any_io_executor& ex, curl_socket_t s, bool own) : descriptor(ex), fd(s), connection(own) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    bool connection;
    int wanted = 0;  // CURL_POLL_IN / OUT bits
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  void action(curl_socket_t s, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, s, events, &running);
    drain_messages();
  }

  void forget(const std::shared_ptr<Watch>& w) {
    w->gone = true;
    boost::system::error_code ec;
    w->descriptor.cancel(ec);
    (void)w->descriptor.release();  // the descriptor stays libcurl's
    watches_.erase(w->fd);
  }

  // Waits for what libcurl wants of the socket. Each wait that begins asks
  // the reactor afresh (it re-registers the descriptor), so a socket that
  // is ready already, or still, completes the wait at once.
  void arm(const std::shared_ptr<Watch>& w) {
    wait_for(w, CURL_POLL_IN, w->reading);
    wait_for(w, CURL_POLL_OUT, w->writing);
  }

  // One wait (`poll` CURL_POLL_IN or OUT) unless one is pending; when it
  // completes, libcurl acts on the socket and the socket is armed again.
  void wait_for(const std::shared_ptr<Watch>& w, int poll, bool& pending) {
    if (w->gone || !(w->wanted & poll) || pending) return;
    pending = true;
    const bool in = poll == CURL_POLL_IN;
    w->descriptor.async_wait(
        in ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
        [self = shared_from_this(), w, poll, in](const boost::system::error_code& ec) {
          (in ? w->reading : w->writing) = false;
          if (ec || w->gone || !(w->wanted & poll)) return;
          self->action(w->fd, in ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
          self->arm(w);
        });
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void* socketp) {
    auto& self = *static_cast<Engine*>(user);
    auto it = self.watches_.find(s);
    std::shared_ptr<Watch> w = it != self.watches_.end() ? it->second : nullptr;
    // A socket libcurl has not seen before under this number, where a
    // watch that is not a connection's is still held: that socket was
    // closed behind our back and the number reused.
    if (w && socketp == nullptr && !w->connection) {
      self.forget(w);
      w.reset();
    }
    if (what == CURL_POLL_REMOVE) {
      if (w) {
        w->wanted = 0;
        if (!w->connection) self.forget(w);
      }
      return 0;
    }
    if (!w) {
      w = std::make_shared<Watch>(*self.driver_, s, self.own_.count(s) != 0);
      boost::system::error_code ec;
      w->descriptor.assign(s, ec);
      if (ec) return -1;
      self.watches_.emplace(s, w);
    }
    curl_multi_assign(self.multi_, s, w.get());
    w->wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
    self.arm(w);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<Engine*>(user);
    if (timeout_ms < 0) return 0;  // a timer left running only runs libcurl once for nothing
    if (timeout_ms == 0) {
      if (!self.run_posted_) {
        self.run_posted_ = true;
        asio::post(*self.driver_, [e = self.shared_from_this()] {
          e->run_posted_ = false;
          e->action(CURL_SOCKET_TIMEOUT, 0);
        });
      }
      return 0;
    }
    const auto at = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Early is harmless (libcurl asks again), so a timer that is due
    // sooner is left as it is.
    if (self.timer_armed_ && self.timer_at_ <= at) return 0;
    self.timer_armed_ = true;
    self.timer_at_ = at;
    self.timer_->expires_at(at);
    self.timer_->async_wait([e = self.shared_from_this(), at](const boost::system::error_code& ec) {
      if (ec || e->timer_at_ != at) return;
      e->timer_armed_ = false;
      e->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* address) {
    auto& self = *static_cast<Engine*>(user);
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s == CURL_SOCKET_BAD) return s;
    if (auto it = self.watches_.find(s); it != self.watches_.end()) self.forget(it->second);
    self.own_.insert(s);
    return s;
  }

  static int on_close(void* user, curl_socket_t s) {
    auto& self = *static_cast<Engine*>(user);
    if (auto it = self.watches_.find(s); it != self.watches_.end()) self.forget(it->second);
    self.own_.erase(s);
    return ::close(s);
  }

  // Runs on the engine thread as its last act. Starts that never began and transfers in flight are
  // ended, then the spare handles are freed, and the multi handle goes last because its easy
  // handles must be gone first.
  void shut_down() {
    std::vector<Command> left;
    bool notify;
    {
      std::lock_guard lock(mu_);
      left.swap(commands_);
      notify = notify_on_stop_;
    }
    for (auto& c : left) {
      if (c.kind == CommandKind::Start && c.transfer) {
        // Only Start commands have somebody waiting for an answer. Without notify the handler is
        // destroyed at the end of this block without being called.
        auto handler = std::move(c.transfer->handler);
        if (notify) handler->on_done({TransferStatus::Cancelled, {}, Clock::now()});
      }
    }
    // finish and release are followed by an erase from transfers_, which would break a running
    // iteration over the map, so the ids are copied first.
    std::vector<std::uint64_t> ids;
    for (auto& [id, t] : transfers_) ids.push_back(id);
    for (auto id : ids) {
      auto it = transfers_.find(id);
      if (it == transfers_.end()) continue;
      if (notify) {
        finish(*it->second, TransferStatus::Cancelled, {});
      } else {
        release(*it->second);
        transfers_.erase(it);
      }
    }
    for (CURL* e : spare_) curl_easy_cleanup(e);
    spare_.clear();
    std::lock_guard lock(mu_);
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

  void apply(Command& c) {
    switch (c.kind) {
      case CommandKind::Start: begin(std::move(c.transfer)); break;
      case CommandKind::Resume: resume(c.id); break;
      case CommandKind::Cancel: {
        auto it = transfers_.find(c.id);
        // The transfer may have finished while the command was waiting in the queue; then the id
        // is no longer known and the cancel has no effect.
        if (it != transfers_.end()) finish(*it->second, TransferStatus::Cancelled, {});
        break;
      }
      case CommandKind::CancelAll: {
        std::vector<std::uint64_t> ids;
        for (auto& [id, t] : transfers_) ids.push_back(id);
        for (auto id : ids) {
          auto it = transfers_.find(id);
          if (it != transfers_.end()) finish(*it->second, TransferStatus::Cancelled, {});
        }
        break;
      }
    }
  }

  void begin(std::unique_ptr<Transfer> owned) {
    Transfer& t = *owned;
    // Only the owning pointer moves into the map. The Transfer keeps its address, so the reference
    // t stays valid and can be given to libcurl in launch_hop.
    transfers_.emplace(t.id, std::move(owned));
    if (t.request.timeout) t.deadline = Clock::now() + *t.request.timeout;
    t.easy = take_easy();
    if (t.easy == nullptr) {
      finish(t, TransferStatus::SendFailed, "failed to create a transfer handle");
      return;
    }
    launch_hop(t);
  }

  // Configures the easy handle for the current URL, method and headers and
  // adds it to the multi handle.
  void launch_hop(Transfer& t) {
    t.status = 0;
    t.fields.clear();
    t.head_delivered = false;
    t.redirect_to.reset();
    t.discarded = 0;
    t.discard_cut = false;
    t.errbuf[0] = '\0';

    long timeout_ms = 0;
    if (t.deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - Clock::now());
      if (left.count() <= 0) {
        finish(t, TransferStatus::SendFailed,
               "Operation timed out after " + std::to_string(t.request.timeout->count()) + " milliseconds");
        return;
      }
      // libcurl may fire up to a millisecond early; the time-out is a
      // minimum the user asked for.
      timeout_ms = static_cast<long>(left.count()) + 1;
    }

    CURL* e = t.easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf.data());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // Nothing but http and https, whatever a URL or a Location names.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Every coding libcurl decodes (gzip, deflate, br, zstd); a request with
    // its own Accept-Encoding sends that one instead.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kPoolIdleSeconds);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, driver_ ? kDrivenReceiveBufferSize : kReceiveBufferSize);
    if (t.kind == ClientKind::Proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (driver_) {
      // The sockets of connections are opened and closed here, so that the
      // reactor lets go of one before its number can be reused.
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
      curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
      curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);

    const std::string target = t.request.url.serialize(/*exclude_fragment=*/true);
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());

    // Method and body. POSTFIELDS points into t.request.body, which lives
    // as long as the transfer.
    const std::string& method = t.request.method;
    const bool head = iequals_ascii(method, "HEAD");
    const char* body = nullptr;
    curl_off_t body_size = 0;
    if (t.request.body && !head) {
      body = t.request.body->c_str();
      body_size = static_cast<curl_off_t>(t.request.body->size());
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      body = "";  // Content-Length: 0, as servers expect for these
    }
    if (head) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      if (method != "HEAD") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (body != nullptr) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body);
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Header lines. libcurl drops a field given as "Name:" and sends an
    // empty one only when written "Name;". Content-Length and
    // Transfer-Encoding are libcurl's to set from the body it sends.
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    bool has_type = false;
    std::string line;
    for (const auto& h : t.request.headers) {
      if (!safe_header_line(h)) continue;
      if (iequals_ascii(h.name, "content-length") || iequals_ascii(h.name, "transfer-encoding")) continue;
      if (iequals_ascii(h.name, "content-type")) has_type = true;
      line.assign(h.name);
      if (h.value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += h.value;
      }
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // No "Expect: 100-continue" pause before large bodies.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    // libcurl would label a body without a type as a form.
    if (body != nullptr && !head && !has_type) {
      t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    const CURLMcode added = curl_multi_add_handle(multi_, e);
    if (added != CURLM_OK) {
      finish(t, TransferStatus::SendFailed, curl_multi_strerror(added));
      return;
    }
    t.attached = true;
  }

  // Lifts a pause the handler asked for. An unknown id or a transfer that is not paused is
  // ignored, so a late or repeated resume does no harm.
  void resume(std::uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    Transfer& t = *it->second;
    if (!t.paused) return;
    t.paused = false;
    if (!t.curl_paused) return;
    // Both flags are cleared before curl_easy_pause because that call can run on_write at once,
    // and the handler may pause again there; clearing them afterwards would lose the new pause.
    t.curl_paused = false;
    // Delivers what curl held back, through on_write, right here.
    const CURLcode rc = curl_easy_pause(t.easy, CURLPAUSE_CONT);
    // The handler may have returned Stop during that delivery, which shows up here as an error
    // code.
    if (rc != CURLE_OK) {
      if (t.stop_requested) {
        finish(t, TransferStatus::Stopped, {});
      } else {
        finish(t, TransferStatus::BodyFailed, error_text(t, rc));
      }
    }
  }

  void drain_messages() {
    CURLMsg* msg = nullptr;
    int left = 0;
    while ((msg = curl_multi_info_read(multi_, &left)) != nullptr) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message memory belongs to libcurl and does not survive removal of the handle, which
      // hop_done does, so the handle and code are copied first.
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      if (t != nullptr) hop_done(*t, code);
    }
  }

  // Decides what follows when libcurl is done with one hop: another hop, or the end of the
  // transfer. Every branch either finishes t or launches it again, and both can destroy it, so t
  // must not be used afterwards.
  void hop_done(Transfer& t, CURLcode code) {
    // A redirect is followed if its answer ended normally or if on_write cut its body for length.
    // Another error while reading that body falls through and, as no head was delivered, ends as
    // SendFailed.
    if (t.redirect_to && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.discard_cut))) {
      // Checked before counting, so exactly kMaxRedirects hops are followed and the next redirect
      // fails.
      if (t.redirects >= kMaxRedirects) {
        finish(t, TransferStatus::SendFailed, std::string(kTooManyRedirects));
        return;
      }
      ++t.redirects;
      follow(t);
      curl_multi_remove_handle(multi_, t.easy);
      t.attached = false;
      // A finished handle has to leave the multi handle before launch_hop can add it again for the
      // next URL.
      launch_hop(t);
      return;
    }
    if (code == CURLE_OK) {
      // Makes sure that on_head has come before on_done(Complete) even if neither callback
      // delivered it. A Pause returned here means nothing, as no data is left to hold back.
      if (!t.head_delivered) {
        const ChunkAction a = deliver_head(t);
        if (a == ChunkAction::Stop) {
          finish(t, TransferStatus::Stopped, {});
          return;
        }
      }
      finish(t, TransferStatus::Complete, {});
    } else if (t.stop_requested) {
      finish(t, TransferStatus::Stopped, {});
    } else if (t.head_delivered) {
      finish(t, TransferStatus::BodyFailed, error_text(t, code));
    } else {
      finish(t, TransferStatus::SendFailed, error_text(t, code));
    }
  }

  // The next request of a redirect chain.
  static void follow(Transfer& t) {
    url::Url next = std::move(*t.redirect_to);
    t.redirect_to.reset();
    auto& headers = t.request.headers;
    const auto drop = [&](std::initializer_list<std::string_view> names) {
      std::erase_if(headers, [&](const HeaderField& h) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals_ascii(h.name, n); });
      });
    };
    // A POST answered with 302 goes on as a GET without body or body headers. After 307 or 308
    // this block is skipped, and the same method and body are sent again from t.request.
    if (t.status == 301 || t.status == 302 || t.status == 303) {
      t.request.body.reset();
      drop({"content-type", "content-length", "content-encoding", "transfer-encoding"});
      if (t.request.method != "GET" && t.request.method != "HEAD") t.request.method = "GET";
    }
    // Credentials go only to the host and port they were meant for. The test has to come before
    // t.request.url is replaced below.
    if (!same_host_and_port(t.request.url, next)) {
      drop({"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"});
    }
    t.request.url = std::move(next);
  }

  // Prefers the detailed message libcurl wrote into errbuf and falls back on the general text for
  // the code. launch_hop empties the buffer, so a text from an earlier hop cannot show up here.
  static std::string error_text(const Transfer& t, CURLcode code) {
    if (t.errbuf[0] != '\0') {
      std::string s(t.errbuf.data());
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      if (!s.empty()) return s;
    }
    return curl_easy_strerror(code);
  }

  // The one way a begun transfer ends with a callback. The handler is moved out first and called
  // last, when the handle is free and the id forgotten, so it is called once. Callers must return
  // straight after, because t has been destroyed.
  void finish(Transfer& t, TransferStatus status, std::string error) {
    auto handler = std::move(t.handler);
    const auto id = t.id;
    release(t);
    transfers_.erase(id);  // t is gone from here on
    if (handler) handler->on_done({status, std::move(error), Clock::now()});
  }

  // Gives up the libcurl side of a transfer without telling the handler. The handle leaves the
  // multi handle before it is put back or freed.
  void release(Transfer& t) {
    if (t.easy != nullptr) {
      if (t.attached) curl_multi_remove_handle(multi_, t.easy);
      t.attached = false;
      give_back_easy(t.easy);
      t.easy = nullptr;
    }
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
  }

  // Returns null if libcurl cannot make a new handle; begin then ends the transfer as SendFailed.
  CURL* take_easy() {
    if (!spare_.empty()) {
      CURL* e = spare_.back();
      spare_.pop_back();
      return e;
    }
    return curl_easy_init();
  }

  void give_back_easy(CURL* e) {
    if (spare_.size() < kSpareEasyHandles) {
      // Removes the options that still point into the finished Transfer before the handle waits
      // for its next use.
      curl_easy_reset(e);
      spare_.push_back(e);
    } else {
      curl_easy_cleanup(e);
    }
  }

  // Hands status, final URL and headers to the handler, at most once per transfer. The caller has
  // to act on the returned Pause or Stop, since this only marks the head as delivered.
  static ChunkAction deliver_head(Transfer& t) {
    t.head_delivered = true;
    ResponseHead head;
    head.status = t.status;
    head.final_url = t.request.url.serialize();
    head.headers = group_by_name(std::move(t.fields));
    t.fields.clear();
    const bool no_body = iequals_ascii(t.request.method, "HEAD") || t.status == 204 || t.status == 304 ||
                         (t.status >= 100 && t.status < 200);
    if (no_body) {
      // These answers have no body, whatever Content-Length says: for HEAD it gives the size a GET
      // would have had.
      head.content_length = 0;
    } else if (const auto* cl = head.find("content-length")) {
      const auto* coding = head.find("content-encoding");
      // Content-Length counts the bytes as sent, while handlers receive them decoded. For a coded
      // body such as gzip the length is left unset, so nobody sizes a buffer by it.
      if (coding == nullptr || iequals_ascii(trim_ows(coding->value), "identity")) {
        head.content_length = parse_length(trim_ows(cl->value));
      }
    }
    return t.handler->on_head(std::move(head));
  }

  // Called by libcurl with one header line at a time, line ending included and no terminating NUL.
  // Returning anything but len aborts the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    std::string_view line(data, len);
    if (line.substr(0, 5) == "HTTP/") {
      // A new answer begins: interim (1xx), a redirect or the final one.
      t.fields.clear();
      t.redirect_to.reset();
      t.status = 0;
      const auto sp = line.find(' ');
      // Reads the three digits after the first blank. In "HTTP/1.1 404 Not Found" the blank is at
      // 8, and positions 9 to 11 give 4, 40, 404. If that fails, libcurl's own idea of the status
      // is used.
      if (sp != std::string_view::npos && sp + 3 < line.size()) {
        std::uint16_t code = 0;
        bool ok = true;
        for (size_t i = sp + 1; i < sp + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') ok = false;
          code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
        }
        if (ok) t.status = code;
      }
      if (t.status == 0) {
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        t.status = static_cast<std::uint16_t>(code);
      }
      return len;
    }
    if (t.head_delivered) return len;  // trailers
    const std::string_view content = trim_ows(line);
    if (content.empty()) {
      if (line.find_first_not_of("\r\n") != std::string_view::npos) return len;  // blanks only: not the end
      if (t.status >= 100 && t.status < 200) return len;  // an interim answer; the real one follows
      // Redirects are held back from the handler, and the hop is continued in hop_done. Without a
      // usable target the redirect is delivered like any other answer.
      if (t.kind != ClientKind::NoFollow && is_redirect_status(t.status)) {
        auto next = redirect_target(t);
        if (next) {
          t.redirect_to = std::move(next);
          return len;
        }
      }
      switch (deliver_head(t)) {
        case ChunkAction::Continue: return len;
        // Nothing is held back yet; the next on_write sees the flag and makes curl keep the data.
        case ChunkAction::Pause: t.paused = true; return len;
        case ChunkAction::Stop: t.stop_requested = true; return 0;
      }
      return len;
    }
    if (is_ows(line.front())) {
      // An obsolete folded continuation of the previous field.
      if (!t.fields.empty()) {
        // The pieces are joined with a single blank: "x" followed by a line "   y" gives "x y".
        t.fields.back().value += ' ';
        t.fields.back().value += content;
      }
      return len;
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name = ascii_lower(trim_ows(content.substr(0, colon)));
    if (name.empty()) return len;
    t.fields.push_back({std::move(name), std::string(trim_ows(content.substr(colon + 1)))});
    return len;
  }

  // Where a redirect answer leads, or none when it is not followed (no
  // Location, or one that is not UTF-8 or does not parse).
  static std::optional<url::Url> redirect_target(const Transfer& t) {
    const HeaderField* loc = nullptr;
    for (const auto& f : t.fields) {
      if (f.name == "location") {
        loc = &f;
        break;
      }
    }
    if (loc == nullptr || !is_valid_utf8(loc->value)) return std::nullopt;
    // The current request URL is the base, so a relative Location such as "/next" stays on the
    // same host. Of several Location fields the first one counts.
    auto parsed = url::parse(loc->value, &t.request.url);
    if (!parsed) return std::nullopt;
    return std::move(parsed.value());
  }

  // Takes body data after libcurl has decoded it. Returning len accepts it, CURL_WRITEFUNC_PAUSE
  // leaves it with curl, and 0 aborts the transfer.
  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * count;
    if (t.redirect_to) {
      t.discarded += len;
      // Exactly 65536 bytes are still read to the end; one more cuts the body. hop_done sees
      // discard_cut and follows the redirect all the same.
      if (t.discarded > kRedirectBodyLimit) {
        t.discard_cut = true;
        return 0;
      }
      return len;
    }
    // Data may come before the head was delivered; the handler still has to see the head first.
    if (!t.head_delivered) {
      switch (deliver_head(t)) {
        case ChunkAction::Continue: break;
        case ChunkAction::Pause: t.paused = true; break;
        case ChunkAction::Stop: t.stop_requested = true; return 0;
      }
    }
    if (t.stop_requested) return 0;
    if (t.paused) {
      t.curl_paused = true;
      // curl keeps this data and passes it in again after the resume, so it must not go to the
      // handler now or it would arrive twice.
      return CURL_WRITEFUNC_PAUSE;
    }
    switch (t.handler->on_chunk(std::string_view(data, len))) {
      case ChunkAction::Continue: return len;
      // A Pause from on_chunk still accepts the current chunk. Only the next one is held back.
      case ChunkAction::Pause: t.paused = true; return len;
      case ChunkAction::Stop: t.stop_requested = true; return 0;
    }
    return len;
  }

  const ClientKind kind_;
  CURLM* multi_;
  std::thread thread_;
  std::thread::id thread_id_;  // set before the client is handed out
  std::atomic<std::uint64_t> next_id_{1};

  std::mutex mu_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  // Set together with stopping_ under mu_, then read by shut_down on the engine thread.
  bool notify_on_stop_ = true;

  // Engine thread only (the driving thread for a driven engine).
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::vector<CURL*> spare_;

  // Driven mode.
  std::optional<asio::any_io_executor> driver_;
  std::optional<asio::steady_timer> timer_;
  bool timer_armed_ = false;
  Clock::time_point timer_at_{};
  bool run_posted_ = false;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_set<curl_socket_t> own_;
};

}  // namespace detail

// ---- handles and clients --------------------------------------------------------------

void TransferHandle::resume() const {
  // The handle refers to the engine weakly, so it may outlive the client; then this does nothing.
  // The work happens later on the engine thread, not before this returns.
  if (auto e = engine_.lock()) e->post(detail::CommandKind::Resume, id_);
}

void TransferHandle::cancel() const {
  if (auto e = engine_.lock()) e->post(detail::CommandKind::Cancel, id_);
}

HttpClient::HttpClient(ClientKind kind, std::shared_ptr<detail::Engine> engine)
    : kind_(kind), engine_(std::move(engine)) {}

// Waits for the engine thread when called from another thread. Transfers still in flight get
// on_done(Cancelled).
HttpClient::~HttpClient() {
  if (engine_) engine_->stop(true);
}

namespace {

// A multi handle and its engine, not yet running.
Result<std::shared_ptr<detail::Engine>, std::string> make_engine(ClientKind kind) {
  if (!curl_ready()) return unexpected(std::string(curl_easy_strerror(g_curl_init_code)));
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return unexpected(std::string("curl_multi_init failed"));
  // libcurl keeps one cache for all hosts, busy connections included: once
  // it holds more than this, a finished transfer closes the oldest idle one.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kPoolMaxConnections);
  return std::make_shared<detail::Engine>(kind, multi);
}

}  // namespace

Result<std::unique_ptr<HttpClient>, std::string> HttpClient::create(ClientKind kind) {
  auto engine = make_engine(kind);
  if (!engine) return unexpected(std::move(engine).error());
  try {
    engine.value()->run_thread();
  } catch (const std::system_error& e) {
    return unexpected(std::string(e.what()));
  }
  return std::unique_ptr<HttpClient>(new HttpClient(kind, std::move(engine).value()));
}

Result<std::unique_ptr<HttpClient>, std::string> HttpClient::create(ClientKind kind, asio::any_io_executor driver) {
  auto engine = make_engine(kind);
  if (!engine) return unexpected(std::move(engine).error());
  engine.value()->drive_from(std::move(driver));
  return std::unique_ptr<HttpClient>(new HttpClient(kind, std::move(engine).value()));
}

// Gives out an id before anything is sent, so a caller can store the handle where its callbacks
// will find it and only then call start.
TransferHandle HttpClient::reserve() {
  TransferHandle h;
  h.engine_ = engine_;
  h.id_ = engine_->reserve_id();
  return h;
}

void HttpClient::start(const TransferHandle& reserved, PreparedRequest request,
                       std::shared_ptr<StreamHandler> handler) {
  engine_->submit(reserved.id_, std::move(request), std::move(handler));
}

TransferHandle HttpClient::start(PreparedRequest request, std::shared_ptr<StreamHandler> handler) {
  TransferHandle h = reserve();
  start(h, std::move(request), std::move(handler));
  return h;
}

void HttpClient::stop_at_exit() { engine_->stop(false); }

void HttpClient::cancel_all() { engine_->post(detail::CommandKind::CancelAll, 0); }

namespace {

// One slot per ClientKind, indexed by its numeric value; null means not created yet. A new kind
// needs a larger array.
std::array<std::atomic<HttpClient*>, 3> g_slots{};
std::once_flag g_atexit_once;

// At exit the engines stop without calling anyone back: the runtimes that
// completions would be posted to are gone by then. Registered after
// curl_global_init, so it runs before the TLS library's own clean-up.
void stop_shared_clients() {
  for (auto& slot : g_slots) {
    if (HttpClient* c = slot.load(std::memory_order_acquire)) c->stop_at_exit();
  }
}

}  // namespace

// Creates the client of a kind on first use. The pointer is shared by all callers and stays valid
// until the process ends, so it must not be deleted.
AppResult<HttpClient*> shared_client(ClientKind kind) {
  auto& slot = g_slots[static_cast<std::size_t>(kind)];
  if (HttpClient* c = slot.load(std::memory_order_acquire)) return c;
  auto made = HttpClient::create(kind);
  if (!made) return unexpected(AppError::http("failed to create HTTP client: " + made.error()));
  HttpClient* mine = made.value().release();
  HttpClient* expected = nullptr;
  // Two threads may both have built a client, but only one can replace the null. The loser finds
  // the winner in expected, deletes its own client, which also ends its engine thread, and returns
  // the winner.
  if (slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    std::call_once(g_atexit_once, [] { std::atexit(&stop_shared_clients); });
    return mine;
  }
  delete mine;
  if (expected != nullptr) return expected;
  return unexpected(AppError::http("shared HTTP client unavailable"));
}

AppResult<HttpClient*> shared_client(bool follow_redirects, bool no_proxy) {
  if (no_proxy) {
    // No kind combines "no proxy" with "do not follow", so this pair is an error. The Proxy kind
    // follows redirects, since on_header only exempts NoFollow.
    if (!follow_redirects) return unexpected(AppError::http("shared HTTP client unavailable"));
    return shared_client(ClientKind::Proxy);
  }
  return shared_client(follow_redirects ? ClientKind::Follow : ClientKind::NoFollow);
}

// Copies the prepared request, so the same one can be sent several times. Only a pointer to the
// client is kept, and the client must still exist when the request is started.
ClientRequest clone_prepared_request(const PreparedRequest& prepared, HttpClient& client) {
  return ClientRequest{&client, prepared};
}

AppResult<ClientRequest> prepare_request(HttpClient& client, const HttpRequestSpec& request,
                                         const std::vector<EnvVariable>& variables) {
  // Variables are filled in first and the request is built from the result, so errors from
  // building concern the resolved values.
  auto built = build_request(resolve_request(request, variables));
  if (!built) return unexpected(std::move(built).error());
  return ClientRequest{&client, std::move(built.value())};
}

// ---- completions on the caller's executor ------------------------------------------------

namespace {

// A completion handler together with tracked work on its executor, so the executor's context does
// not run out of work while the transfer is going on. Posting moves the handler out, which makes a
// second post do nothing.
template <class Signature>
class Completion {
 public:
  using Handler = asio::any_completion_handler<Signature>;

  Completion(asio::any_io_executor executor, Handler h)
      : work_(asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked)),
        handler_(std::move(h)) {}

  explicit operator bool() const { return static_cast<bool>(handler_); }

  // Queues the handler; `make` computes its argument when it runs.
  template <class Make>
  void post_call(Make make) {
    if (!handler_) return;
    auto work = std::move(work_);
    asio::post(work, [h = std::move(handler_), work, make = std::move(make)]() mutable {
      // make runs here, on the executor and directly before the handler. The copy of work in the
      // lambda keeps the work counted until then.
      std::move(h)(make());
    });
  }

  // Queues the handler, with its result, on its own executor; never runs it
  // in place (this is called on the engine thread and inside initiating
  // functions).
  template <class Arg>
  void post(Arg&& arg) {
    if (!handler_) return;
    auto work = std::move(work_);
    asio::post(work, [h = std::move(handler_), work, a = std::forward<Arg>(arg)]() mutable {
      std::move(h)(std::move(a));
    });
  }

 private:
  asio::any_io_executor work_;
  Handler handler_;
};

// Collects a whole answer into one FetchResult. Its callbacks run on the engine thread one after
// another, so result_ needs no lock; it is moved to the caller's executor at the end.
class FetchHandler final : public StreamHandler {
 public:
  FetchHandler(FetchOptions options, asio::any_io_executor executor,
               asio::any_completion_handler<void(FetchResult)> handler)
      : options_(options), completion_(std::move(executor), std::move(handler)) {}

  ChunkAction on_head(ResponseHead head) override {
    if (options_.keep_body && head.content_length) {
      constexpr std::uint64_t kInitialBuffer = 1048576;
      // An announced length of 5 MiB reserves only 1 MiB here, and a smaller cap lowers that
      // further. The rest is reserved once data really arrives.
      result_.body.reserve(
          static_cast<std::size_t>(std::min({*head.content_length, options_.body_cap, kInitialBuffer})));
    }
    result_.head = std::move(head);
    return ChunkAction::Continue;
  }

  ChunkAction on_chunk(std::string_view data) override {
    const std::uint64_t cap = options_.body_cap;
    if (!options_.keep_body) {
      // Only counts bytes. With a cap of 100 and 90 counted, a chunk of 20 gives min(100, 110) =
      // 100, and the transfer stops.
      result_.body_bytes = std::min(cap, result_.body_bytes + data.size());
      if (result_.body_bytes >= cap) {
        result_.truncated = true;
        return ChunkAction::Stop;
      }
      return ChunkAction::Continue;
    }
    // body_bytes never exceeds the cap, so this cannot wrap. With a cap of 100 and 90 held, a
    // chunk of 20 adds its first 10 bytes and stops; a chunk of 10 fits and is not a truncation.
    const std::uint64_t room = cap - result_.body_bytes;
    if (data.size() > room) {
      result_.body.append(data.substr(0, static_cast<std::size_t>(room)));
      result_.body_bytes = cap;
      result_.truncated = true;
      return ChunkAction::Stop;
    }
    // Past the initial buffer, a body of announced length grows once to
    // that length (at most the cap) instead of doubling its way there.
    const std::size_t needed = result_.body.size() + data.size();
    if (needed > result_.body.capacity() && result_.head && result_.head->content_length) {
      result_.body.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(*result_.head->content_length, needed), cap)));
    }
    result_.body.append(data);
    result_.body_bytes += data.size();
    return ChunkAction::Continue;
  }

  void on_done(TransferOutcome outcome) override {
    // A body cut at the cap arrives with the status Stopped and truncated set, which is how the
    // caller tells it from a failure.
    result_.status = outcome.status;
    result_.error = std::move(outcome.error);
    result_.finished = outcome.finished;
    completion_.post(std::move(result_));
  }

 private:
  FetchOptions options_;
  FetchResult result_;
  Completion<void(FetchResult)> completion_;
};

// Treats every cancellation type alike. It only posts to the engine; the waiting operation then
// completes through on_done.
struct CancelTransfer {
  TransferHandle transfer;
  void operator()(asio::cancellation_type_t) const { transfer.cancel(); }
};

}  // namespace

namespace detail {

void start_fetch(ClientRequest request, FetchOptions options, asio::any_io_executor executor,
                 asio::any_completion_handler<void(FetchResult)> handler) {
  // Taken before the handler is moved away, since it can no longer be asked afterwards.
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto fetch = std::make_shared<FetchHandler>(options, std::move(executor), std::move(handler));
  TransferHandle h = request.client->start(std::move(request.request), std::move(fetch));
  if (slot.is_connected()) slot.emplace<CancelTransfer>(CancelTransfer{h});
}

// The state behind one HttpStream, shared by the engine (as its handler)
// and the reading side. Chunks wait in `queue`; a read takes one only when
// its completion actually runs on the reader's executor, so a read that is
// cancelled before then leaves the chunk where it was.
struct StreamState final : StreamHandler, std::enable_shared_from_this<StreamState> {
  // At least 1, so a buffer limit of 0 still works: the transfer pauses after each non-empty chunk
  // and goes on when the queue is empty.
  explicit StreamState(StreamOptions options) : limit(std::max<std::size_t>(options.buffer_limit, 1)) {}

  ChunkAction on_head(ResponseHead h) override {
    std::optional<Completion<void(AppResult<HttpStream>)>> open;
    {
      std::lock_guard lock(mu);
      // Stored before the stream is posted to its opener and not changed later, so
      // HttpStream::head can read it without the lock.
      head = std::move(h);
      open.swap(opening);
    }
    if (open) open->post(AppResult<HttpStream>(HttpStream(shared_from_this())));
    return ChunkAction::Continue;
  }

  ChunkAction on_chunk(std::string_view data) override {
    std::lock_guard lock(mu);
    queue.emplace_back(data);
    queued += data.size();
    wake_locked();
    // The chunk just queued is kept, so the queue can pass the limit by part of one chunk. A
    // reader may ask for the resume before this returns; its command is applied on this same
    // thread afterwards, so it cannot overtake the pause.
    if (queued >= limit) {
      paused = true;
      return ChunkAction::Pause;
    }
    return ChunkAction::Continue;
  }

  void on_done(TransferOutcome outcome) override {
    std::optional<Completion<void(AppResult<HttpStream>)>> open;
    {
      std::lock_guard lock(mu);
      done = outcome;
      // opening is still filled only if no head ever came. The opener is thus completed once, with
      // a stream from on_head or with an error from here.
      open.swap(opening);
      wake_locked();
    }
    if (open) {
      // A cancelled transfer ends with an empty error text, so the wording is supplied here.
      std::string text = outcome.status == TransferStatus::Cancelled ? "request cancelled" : outcome.error;
      open->post(AppResult<HttpStream>(unexpected(AppError::http(std::move(text)))));
    }
  }

  // Translates the outcome into the last chunk. Stopped counts as a normal end, like Complete.
  static StreamChunk end_chunk(const TransferOutcome& outcome) {
    switch (outcome.status) {
      case TransferStatus::Complete:
      case TransferStatus::Stopped:
        return {StreamChunk::Kind::End, {}, {}};
      case TransferStatus::Cancelled:
        return {StreamChunk::Kind::Cancelled, {}, {}};
      case TransferStatus::SendFailed:
      case TransferStatus::BodyFailed:
        break;
    }
    return {StreamChunk::Kind::Error, {}, outcome.error};
  }

  bool ready_locked() const { return !queue.empty() || done.has_value(); }

  // Something to read has come: hand the waiting reader or waiter its
  // completion (the chunk itself is taken when the read's completion runs).
  void wake_locked() {
    // mu must be held. Completions are posted, not run in place, so no user code is called under
    // the lock.
    if (reading && !delivering) schedule_read_locked();
    if (waiting) {
      auto w = std::move(*waiting);
      waiting.reset();
      w.post(true);
    }
  }

  void schedule_read_locked() {
    // Until take_for_reader clears it, try_read leaves the queue alone, so the chunk this read was
    // woken for cannot be taken by someone else.
    delivering = true;
    auto r = std::move(*reading);
    reading.reset();
    r.post_call([self = shared_from_this()] { return self->take_for_reader(); });
  }

  // Runs on the reader's executor, just before its handler.
  StreamChunk take_for_reader() {
    bool resume = false;
    StreamChunk chunk;
    {
      std::lock_guard lock(mu);
      delivering = false;
      if (cancel_delivery) {
        cancel_delivery = false;
        return {StreamChunk::Kind::Cancelled, {}, {}};
      }
      chunk = pop_locked(resume);
    }
    // Done after the lock is released, since it takes the engine's own lock.
    if (resume) transfer.resume();
    return chunk;
  }

  // The next chunk, or the end; the caller made sure one is ready.
  StreamChunk pop_locked(bool& resume) {
    // The outcome is looked at only when the queue is empty, so data received before an error is
    // still read first. done stays set, and further reads get the same end again.
    if (queue.empty()) return end_chunk(*done);
    std::string data = std::move(queue.front());
    queue.pop_front();
    queued -= data.size();
    // Resuming at half the limit avoids a pause and a resume for every chunk. With a limit of
    // 65536, the transfer pauses at 65536 queued bytes or more and goes on at 32768 or fewer.
    if (paused && queued <= limit / 2) {
      paused = false;
      resume = true;
    }
    return {StreamChunk::Kind::Data, std::move(data), {}};
  }

  // A read still waiting is completed as Cancelled at once. One whose completion is already posted
  // cannot be called back, so it is marked and take_for_reader returns Cancelled without touching
  // the queue.
  void cancel_read() {
    std::lock_guard lock(mu);
    if (reading) {
      auto r = std::move(*reading);
      reading.reset();
      r.post(StreamChunk{StreamChunk::Kind::Cancelled, {}, {}});
    } else if (delivering) {
      cancel_delivery = true;
    }
  }

  void cancel_wait() {
    std::lock_guard lock(mu);
    if (waiting) {
      auto w = std::move(*waiting);
      waiting.reset();
      w.post(false);
    }
  }

  std::mutex mu;
  TransferHandle transfer;
  const std::size_t limit;
  std::optional<Completion<void(AppResult<HttpStream>)>> opening;
  std::optional<Completion<void(StreamChunk)>> reading;  // a read waiting for data
  bool delivering = false;       // a read's completion is on its way
  bool cancel_delivery = false;  // ...and was cancelled before it ran
  std::optional<Completion<void(bool)>> waiting;
  ResponseHead head;
  std::deque<std::string> queue;
  std::size_t queued = 0;
  bool paused = false;
  std::optional<TransferOutcome> done;
};

namespace {

// Holds the state weakly, so a cancellation slot that outlives the stream does not keep it and its
// queue alive.
struct CancelRead {
  std::weak_ptr<StreamState> state;
  void operator()(asio::cancellation_type_t) const {
    if (auto s = state.lock()) s->cancel_read();
  }
};

struct CancelWait {
  std::weak_ptr<StreamState> state;
  void operator()(asio::cancellation_type_t) const {
    if (auto s = state.lock()) s->cancel_wait();
  }
};

}  // namespace

void start_open(ClientRequest request, StreamOptions options, asio::any_io_executor executor,
                asio::any_completion_handler<void(AppResult<HttpStream>)> handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto state = std::make_shared<StreamState>(options);
  // Must be in place before start, because the engine thread may call on_head at any moment after
  // it.
  state->opening.emplace(std::move(executor), std::move(handler));
  // The handle is known before the engine can call back.
  state->transfer = request.client->reserve();
  const TransferHandle h = state->transfer;
  request.client->start(h, std::move(request.request), state);
  if (slot.is_connected()) slot.emplace<CancelTransfer>(CancelTransfer{h});
}

void start_read(const std::shared_ptr<StreamState>& state, asio::any_io_executor executor,
                asio::any_completion_handler<void(StreamChunk)> handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  Completion<void(StreamChunk)> completion(std::move(executor), std::move(handler));
  if (!state) {
    completion.post(StreamChunk{StreamChunk::Kind::Error, {}, "stream is not open"});
    return;
  }
  if (slot.is_connected()) slot.emplace<CancelRead>(CancelRead{state});
  std::lock_guard lock(state->mu);
  state->reading.emplace(std::move(completion));
  // With data or the end already there, no further wake-up may come from the engine, so the read
  // has to be scheduled here.
  if (state->ready_locked() && !state->delivering) state->schedule_read_locked();
}

// Waits without taking data: true means a chunk or the end can be read, false means the wait was
// cancelled. Without a stream it answers true, and the read that follows reports the error.
void start_wait(const std::shared_ptr<StreamState>& state, asio::any_io_executor executor,
                asio::any_completion_handler<void(bool)> handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  Completion<void(bool)> completion(std::move(executor), std::move(handler));
  if (!state) {
    completion.post(true);
    return;
  }
  if (slot.is_connected()) slot.emplace<CancelWait>(CancelWait{state});
  std::lock_guard lock(state->mu);
  // Tested under the same lock that on_chunk and on_done hold, so data cannot slip in between the
  // test and storing the waiter.
  if (state->ready_locked()) {
    completion.post(true);
  } else {
    state->waiting.emplace(std::move(completion));
  }
}

}  // namespace detail

HttpStream::HttpStream(std::shared_ptr<detail::StreamState> state) : state_(std::move(state)) {}

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
  if (this != &other) {
    // The transfer this stream held is cancelled before its state is replaced; otherwise it would
    // go on with nobody able to read it.
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

HttpStream::~HttpStream() { cancel(); }

// A stream without state, such as one moved from, gives an empty head instead of following a null
// pointer.
const ResponseHead& HttpStream::head() const {
  static const ResponseHead kNone;
  return state_ ? state_->head : kNone;
}

// Returns nothing when no chunk or end is there yet, and also while an asynchronous read's
// completion is on its way, since the next chunk belongs to that read.
std::optional<StreamChunk> HttpStream::try_read() {
  if (!state_) return StreamChunk{StreamChunk::Kind::Error, {}, "stream is not open"};
  bool resume = false;
  std::optional<StreamChunk> chunk;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->ready_locked() || state_->delivering) return std::nullopt;
    chunk = state_->pop_locked(resume);
  }
  if (resume) state_->transfer.resume();
  return chunk;
}

void HttpStream::cancel() {
  if (!state_) return;
  TransferHandle h;
  {
    std::lock_guard lock(state_->mu);
    // A finished transfer has nothing left to cancel. Otherwise the engine ends it and on_done
    // wakes a pending read, which gets the chunks still queued before it sees Cancelled.
    if (state_->done) return;
    h = state_->transfer;
  }
  h.cancel();
}

}  // namespace harbinet
