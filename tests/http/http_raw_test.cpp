// The engine against a loopback server of the test's own that writes raw
// bytes: odd status lines, header bytes outside ASCII, interim answers,
// redirect heads, cut bodies; and the streaming interface (pause, resume,
// stop, cancel, HttpStream with cancellable reads).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/http/execute.h"
#include "src/http/http_client.h"
#include "tests/http/http_test_support.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_awaitable;

// Writes all of `data`; false once the peer is gone.
bool send_all(int fd, std::string_view data) {
  // One send may take just part of the data, so the loop drops what was written and goes on with
  // the rest. Empty data returns true without a call.
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has already dropped would raise
    // SIGPIPE and kill the whole test process. With it the call fails and the function returns
    // false.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A server on 127.0.0.1 that answers each request by its path with a
// handler that writes to the socket. One thread per connection; every thread
// ends when the server stops (sockets are shut down).
class RawServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request)>;

  // The accept thread starts in the constructor body, after every member is initialised and the
  // port is known, because accept_loop uses the mutex and the vectors at once.
  explicit RawServer(std::map<std::string, Handler> routes) : routes_(std::move(routes)) {
    listen_fd_ = testing::listen_on_loopback(64, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawServer() {
    // The order matters. The flag is set first so that handlers and accept_loop can see it, then
    // the listening socket is shut down to wake the blocked accept. The acceptor is joined before
    // open_ and workers_ are walked, so no new connection can be added behind the destructor's
    // back.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    {
      // Shutting the sockets down makes a blocked recv return in serve. The lock has to be
      // released before the joins below, since each worker takes mu_ on its way out and would
      // otherwise deadlock with this thread.
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // No lock is needed to walk workers_ here: the acceptor was its only writer and has ended.
    for (auto& t : workers_) t.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  bool stopping() const { return stopping_; }
  int requests(const std::string& path) {
    std::lock_guard lock(mu_);
    // A path that was never asked for gives 0, and operator[] adds an entry for it.
    return counts_[path];
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      // A connection accepted while the server is stopping is closed here and gets no worker.
      if (stopping_) {
        ::close(fd);
        return;
      }
      // The descriptor is listed before its worker exists, and under the same lock, so the
      // worker's erase at the end finds it.
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Serves one connection for its whole life. Bytes gather in buffer until a blank line ends a
  // request head; the head is cut off, routed by path and answered, and the loop looks again for
  // another. Request bodies are not handled, so the requests must have none.
  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string request = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        // The path lies between the first two spaces. For "GET /hop-target?x=1 HTTP/1.1" sp1 is 3
        // and sp2 is 19, so 15 characters are taken from index 4. The query stays in, which is why
        // the route keys include it.
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        Handler h;
        {
          // The handler is copied under the lock but called after it is released. Some handlers
          // block until the client leaves, and holding mu_ that long would stall every other
          // connection and the destructor.
          std::lock_guard lock(mu_);
          ++counts_[path];
          auto it = routes_.find(path);
          if (it != routes_.end()) h = it->second;
        }
        if (h) {
          h(fd, request);
        } else {
          send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
        // Goes back to the buffer before reading, as it may already hold the next request.
        continue;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // Ends when the client closes, on an error, or when the destructor shuts the socket down.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // Erasing and closing happen under one lock. Otherwise the destructor could call shutdown on a
    // number that is already closed and perhaps given to another socket.
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  // Not changed after construction.
  std::map<std::string, Handler> routes_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because handlers poll it through stopping() without taking mu_.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Guards open_ and counts_, and workers_ while the acceptor is running.
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::map<std::string, int> counts_;
};

// Leaves the connection open after the answer, so the bytes must carry their own framing, such as
// Content-Length, or the client would wait for more.
RawServer::Handler reply(std::string bytes) {
  return [bytes](int fd, const std::string&) { send_all(fd, bytes); };
}

// Sends bytes and closes the connection, for answers without framing.
RawServer::Handler reply_and_close(std::string bytes) {
  // Just the sending side is shut down: the client sees the end of the data, while serve keeps
  // reading until the client closes too and then closes the descriptor itself.
  return [bytes](int fd, const std::string&) {
    send_all(fd, bytes);
    ::shutdown(fd, SHUT_WR);
  };
}

constexpr std::size_t kBigBody = 8 * 1024 * 1024;

// The letters repeat every 26 bytes, so a lost or doubled block shows up as a shift in the
// pattern. A missing block of 16384 bytes, for instance, moves the rest by 16384 % 26 = 4 letters.
std::string big_body() {
  std::string body(kBigBody, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

class RawHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server is shared by all tests of the suite. In the /bytes body the literal is split
    // before "ab" because a and b are hex digits and would be read as part of the \x28 escape.
    server_ = new RawServer({
        {"/odd", reply("HTTP/1.1 200 Totally Fine, Thanks \xC3\xA9\r\nContent-Length: 2\r\n\r\nok")},
        {"/no-reason", reply("HTTP/1.1 299\r\nContent-Length: 0\r\n\r\n")},
        {"/bytes",
         reply("HTTP/1.1 200 OK\r\n"
               "Content-Type: text/plain; charset=\xFF\r\n"
               "X-Bin: caf\xC3\xA9\r\n"
               "X-Plain: fine\tstill\r\n"
               "Authorization:\r\n"
               "Set-Cookie: a=1\r\n"
               "Content-Length: 5\r\n\r\n"
               "\xC3\x28" "ab\xE2")},
        {"/grouped", reply("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nA: 3\r\nContent-Length: 0\r\n\r\n")},
        {"/interim",
         reply("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
               "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
               "HTTP/1.1 201 Created\r\nX-Final: 1\r\nContent-Length: 0\r\n\r\n")},
        {"/hop", reply("HTTP/1.1 302 Found\r\nLocation: /hop-target?x=1#frag\r\nX-Hop: 1\r\n"
                       "Content-Length: 5\r\n\r\nhello")},
        {"/hop-target?x=1", reply("HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 4\r\n\r\ndone")},
        {"/bad-location", reply("HTTP/1.1 302 Found\r\nLocation: http://[oops\r\nContent-Length: 0\r\n\r\n")},
        {"/fold", reply("HTTP/1.1 200 OK\r\nX-Fold: one\r\n  two\r\nContent-Length: 0\r\n\r\n")},
        {"/cut", reply_and_close("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b")},
        {"/big", reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBigBody) + "\r\n\r\n" + big_body())},
        {"/hang",
         [](int fd, const std::string&) {
           // There is neither a length nor chunked framing, so the body lasts until the connection
           // closes. That keeps the transfer open for the cancel tests.
           send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
           while (!server_->stopping()) {
             char c;
             // Blocks here without sending anything. It returns 0 or less when the client closes
             // or when the server's destructor shuts the socket down.
             if (::recv(fd, &c, 1, 0) <= 0) return;  // until the client goes
           }
         }},
        {"/ticks",
         [](int fd, const std::string&) {
           send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
           // Twenty events, 5 ms apart, take at least 100 ms in all, so the body reaches the
           // client spread over time. Shutting down the sending side then marks its end, as no
           // length was given.
           for (int i = 1; i <= 20 && !server_->stopping(); ++i) {
             if (!send_all(fd, "data: " + std::to_string(i) + "\n\n")) return;
             std::this_thread::sleep_for(5ms);
           }
           ::shutdown(fd, SHUT_WR);
         }},
    });
  }
  // Deleting the server joins all its threads, so no handler can still be reading server_ when it
  // is set to null.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Runs a plain GET through the whole engine and blocks until the result or error is there.
  static AppResult<HttpResponseData> send(const std::string& path, bool follow = true) {
    HttpRequestSpec s;
    s.method = "GET";
    s.url = server_->url(path);
    s.followRedirects = follow;
    return run_awaitable(execute_request(s, {}));
  }

  // Static so that the captureless handlers above can reach it. They read it when a request
  // arrives, by which time it has been assigned.
  static inline RawServer* server_ = nullptr;
};

// The phrase comes from the status code: 200 gives "OK" although the server wrote something else,
// and 299, which has no standard phrase, gives an empty text.
TEST_F(RawHttp, StatusTextIsTheStandardPhraseNeverTheServers) {
  auto odd = send("/odd");
  ASSERT_TRUE(odd.ok()) << odd.error().message;
  EXPECT_EQ(odd->status, 200);
  EXPECT_EQ(odd->statusText, "OK");
  EXPECT_EQ(odd->body, "ok");

  auto none = send("/no-reason");
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_EQ(none->status, 299);
  EXPECT_EQ(none->statusText, "");
}

// A value with any byte outside ASCII becomes empty as a whole, while a tab is kept. Names come
// out in lower case. An empty authorization value stays empty; a set-cookie value that has content
// is replaced by the mask.
TEST_F(RawHttp, HeaderBytesOutsideAsciiBecomeEmptyAndSensitiveValuesAreMasked) {
  HttpRequestSpec s;
  s.method = "GET";
  s.url = server_->url("/bytes");
  s.assertions = {{"a1", AssertionKind::HeaderExists, "set-cookie", "", true}};
  s.extractors = {{"e1", true, "cookie", ExtractorSource::Header, "Set-Cookie", "c", false}};
  auto r = run_awaitable(execute_request(s, {}));
  ASSERT_TRUE(r.ok()) << r.error().message;

  EXPECT_EQ(r->contentType, "");
  const std::vector<KeyValueItem> expected = {
      {"content-type", "", true}, {"x-bin", "", true},          {"x-plain", "fine\tstill", true},
      {"authorization", "", true}, {"set-cookie", "[REDACTED]", true}, {"content-length", "5", true}};
  EXPECT_EQ(r->headers, expected);
  // The rules saw the unmasked value.
  ASSERT_EQ(r->assertions.size(), 1u);
  EXPECT_TRUE(r->assertions[0].passed);
  ASSERT_EQ(r->extractedVars.size(), 1u);
  EXPECT_EQ(r->extractedVars[0].value, "a=1");

  // Invalid UTF-8 is replaced, the size counts the bytes received; a
  // character cut at the end becomes U+FFFD too.
  EXPECT_EQ(r->body, "\xEF\xBF\xBD(ab\xEF\xBF\xBD");
  // The five bytes are C3 28 61 62 E2. C3 needs a continuation byte and 28 is not one, so C3 is
  // replaced and "(" survives; E2 is cut off by the end. The resulting text is 9 bytes long, yet
  // the size stays 5.
  EXPECT_EQ(r->sizeBytes, 5u);
  EXPECT_FALSE(r->truncated);
}

// The server sends A, B, A. The second A moves up next to the first, values of one name keep their
// order, and names keep the order in which they first appeared.
TEST_F(RawHttp, HeadersOfOneNameComeTogether) {
  auto r = send("/grouped");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::vector<KeyValueItem> expected = {
      {"a", "1", true}, {"a", "3", true}, {"b", "2", true}, {"content-length", "0", true}};
  EXPECT_EQ(r->headers, expected);
}

// Headers of the 100 and 103 answers, and of a redirect that was followed, must not leak into the
// result.
TEST_F(RawHttp, OnlyTheFinalAnswersHeadIsKept) {
  auto interim = send("/interim");
  ASSERT_TRUE(interim.ok()) << interim.error().message;
  EXPECT_EQ(interim->status, 201);
  EXPECT_EQ(interim->headers, (std::vector<KeyValueItem>{{"x-final", "1", true}, {"content-length", "0", true}}));

  auto hop = send("/hop");
  ASSERT_TRUE(hop.ok()) << hop.error().message;
  EXPECT_EQ(hop->status, 200);
  EXPECT_EQ(hop->body, "done");
  // The fragment is kept in the final URL but is not sent to the server: the route key has no
  // "#frag", so sending it would have given a 404.
  EXPECT_EQ(hop->finalUrl, server_->url("/hop-target?x=1#frag"));
  EXPECT_EQ(hop->headers, (std::vector<KeyValueItem>{{"x-final", "1", true}, {"content-length", "4", true}}));

  // Without following, the redirect itself is the result, with its own body and the URL that was
  // asked for.
  auto kept = send("/hop", /*follow=*/false);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->body, "hello");
  EXPECT_EQ(kept->finalUrl, server_->url("/hop"));
}

TEST_F(RawHttp, UnparsableLocationIsTheAnswer) {
  auto r = send("/bad-location");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 302);
}

// A header line that starts with white space continues the one before it. The line break and the
// two spaces after it become a single space.
TEST_F(RawHttp, FoldedHeaderIsJoined) {
  auto r = send("/fold");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_FALSE(r->headers.empty());
  EXPECT_EQ(r->headers[0], (KeyValueItem{"x-fold", "one two", true}));
}

// The /cut answer promises 100 bytes and ends after 10. Its error carries the "failed reading
// response body" prefix, which tells a failure after the head from one before it, such as a
// refused connection.
TEST_F(RawHttp, FailuresBeforeAndAfterTheHead) {
  auto cut = send("/cut");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, ErrorKind::Http);
  // rfind with position 0 tests for a prefix: it can match at the very start or not at all.
  EXPECT_EQ(cut.error().message.rfind("failed reading response body: ", 0), 0u) << cut.error().message;

  HttpRequestSpec s;
  s.method = "GET";
  s.url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/";
  auto refused = run_awaitable(execute_request(s, {}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::Http);
  EXPECT_FALSE(refused.error().message.empty());
  EXPECT_EQ(refused.error().message.find("failed reading"), std::string::npos);

  // A scheme other than HTTP is reported as an error of the same kind.
  s.url = "file:///etc/passwd";
  auto file = run_awaitable(execute_request(s, {}));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, ErrorKind::Http);
}

// ---- the callback interface -------------------------------------------------------

// Records what the engine hands over; the test thread waits on it.
class Recorder : public StreamHandler {
 public:
  // Called with mu held, so it must not lock mu or wait for the test thread. The index counts from
  // 0. Tests set it before the transfer starts.
  std::function<ChunkAction(std::size_t index)> on_chunk_action = [](std::size_t) { return ChunkAction::Continue; };
  ChunkAction head_action = ChunkAction::Continue;

  ChunkAction on_head(ResponseHead head) override {
    std::lock_guard lock(mu);
    status = head.status;
    cv.notify_all();
    return head_action;
  }
  ChunkAction on_chunk(std::string_view data) override {
    std::lock_guard lock(mu);
    body.append(data);
    // The chunk is stored and counted before its action is chosen, so a chunk that leads to Pause
    // or Stop is still part of body and chunks.
    const auto action = on_chunk_action(chunks++);
    cv.notify_all();
    return action;
  }
  void on_done(TransferOutcome o) override {
    std::lock_guard lock(mu);
    outcome = std::move(o);
    cv.notify_all();
  }
  // The predicate runs with mu held, so it may read the fields but must not lock mu again. Returns
  // false if the predicate is still false when the limit passes.
  bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }

  // Guards the fields below while callbacks may still come. Tests read them without it once
  // outcome is set, which relies on no callback following on_done.
  std::mutex mu;
  std::condition_variable cv;
  // 0 means that no head has arrived yet; tests wait for it to change.
  std::uint16_t status = 0;
  std::string body;
  std::size_t chunks = 0;
  std::optional<TransferOutcome> outcome;
};

PreparedRequest get(const std::string& url) {
  PreparedRequest r;
  r.method = "GET";
  // The parameter does not hide the namespace of the same name, because a name before :: is looked
  // up among namespaces and types alone. The text must be a valid URL, as value() is taken
  // unchecked.
  r.url = url::parse(url).value();
  return r;
}

TEST_F(RawHttp, PausedTransferDeliversNothingUntilResumed) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  auto rec = std::make_shared<Recorder>();
  // Pause after every 32nd chunk.
  rec->on_chunk_action = [](std::size_t i) { return i % 32 == 0 ? ChunkAction::Pause : ChunkAction::Continue; };
  TransferHandle h = client.value()->start(get(server_->url("/big")), rec);

  std::size_t resumed = 0;
  for (;;) {
    // Pauses fall on indexes 0, 32, 64 and so on, which is when chunks is 1, 33, 65. With resumed
    // at 1 the wait ends at 33 chunks, as (33 - 1) / 32 = 1. Before the first chunk, 0 - 1 wraps
    // to a huge unsigned number, so the wait does not end too early.
    ASSERT_TRUE(rec->wait([&] { return rec->outcome || (rec->chunks - 1) / 32 == resumed; }));
    std::size_t seen;
    {
      std::lock_guard lock(rec->mu);
      if (rec->outcome) break;
      seen = rec->chunks;
    }
    // Just the first three pauses are watched for 100 ms each, which keeps the test short however
    // many chunks the body is split into.
    if (resumed < 3) {
      // Nothing arrives while paused.
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(rec->mu);
      EXPECT_EQ(rec->chunks, seen);
    }
    ++resumed;
    h.resume();
  }
  // Proves that the body was long enough to pass through all the watched pauses.
  EXPECT_GT(resumed, 3u);
  EXPECT_EQ(rec->outcome->status, TransferStatus::Complete);
  EXPECT_EQ(rec->body, big_body());
}

TEST_F(RawHttp, StopEndsTheTransferAsSuccess) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  auto rec = std::make_shared<Recorder>();
  rec->on_chunk_action = [](std::size_t) { return ChunkAction::Stop; };
  // The returned handle is dropped at once; the transfer goes on without it.
  client.value()->start(get(server_->url("/big")), rec);
  ASSERT_TRUE(rec->wait([&] { return rec->outcome.has_value(); }));
  EXPECT_EQ(rec->outcome->status, TransferStatus::Stopped);
  // Stop takes effect at once: no second chunk is delivered after the first one asked for it.
  EXPECT_EQ(rec->chunks, 1u);

  // Stop at the head: no chunk at all.
  auto at_head = std::make_shared<Recorder>();
  at_head->head_action = ChunkAction::Stop;
  client.value()->start(get(server_->url("/big")), at_head);
  ASSERT_TRUE(at_head->wait([&] { return at_head->outcome.has_value(); }));
  EXPECT_EQ(at_head->outcome->status, TransferStatus::Stopped);
  EXPECT_EQ(at_head->status, 200);
  EXPECT_EQ(at_head->chunks, 0u);
}

TEST_F(RawHttp, CancelEndsAnOpenTransfer) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  auto rec = std::make_shared<Recorder>();
  TransferHandle h = client.value()->start(get(server_->url("/hang")), rec);
  // Waiting for the head makes sure that the cancel meets a transfer that is open and waiting for
  // its body.
  ASSERT_TRUE(rec->wait([&] { return rec->status != 0; }));
  h.cancel();
  ASSERT_TRUE(rec->wait([&] { return rec->outcome.has_value(); }));
  EXPECT_EQ(rec->outcome->status, TransferStatus::Cancelled);
  h.cancel();  // harmless once ended
  h.resume();

  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  client.value()->start(get(server_->url("/hang")), first);
  client.value()->start(get(server_->url("/hang")), second);
  ASSERT_TRUE(first->wait([&] { return first->status != 0; }));
  ASSERT_TRUE(second->wait([&] { return second->status != 0; }));
  // Ends both open transfers with one call, and each handler gets its own outcome.
  client.value()->cancel_all();
  ASSERT_TRUE(first->wait([&] { return first->outcome.has_value(); }));
  ASSERT_TRUE(second->wait([&] { return second->outcome.has_value(); }));
  EXPECT_EQ(first->outcome->status, TransferStatus::Cancelled);
  EXPECT_EQ(second->outcome->status, TransferStatus::Cancelled);
}

TEST_F(RawHttp, DestroyingAClientCancelsItsTransfers) {
  auto client = HttpClient::create(ClientKind::NoFollow);
  ASSERT_TRUE(client.ok());
  auto rec = std::make_shared<Recorder>();
  TransferHandle h = client.value()->start(get(server_->url("/hang")), rec);
  ASSERT_TRUE(rec->wait([&] { return rec->status != 0; }));
  client.value().reset();
  // Checked without waiting: destroying the client must deliver the outcome before it returns.
  ASSERT_TRUE(rec->outcome.has_value());
  EXPECT_EQ(rec->outcome->status, TransferStatus::Cancelled);
  h.cancel();  // the engine is gone: nothing happens
}

// A client driven by one thread of its own, kept with that thread for the
// life of the process (as a driven client must be), and that thread's id.
struct DrivenClient {
  HttpClient* client = nullptr;
  std::thread::id thread;
};
// Built once, on first use. The context and the client are never deleted, since the detached
// thread may run until the process exits and must not find them gone.
DrivenClient& driven_client() {
  static DrivenClient* made = [] {
    auto* io = new asio::io_context(1);
    auto* d = new DrivenClient();
    // release() gives up ownership, so the client's destructor never runs.
    d->client = HttpClient::create(ClientKind::Follow, io->get_executor()).value().release();
    std::promise<std::thread::id> id;
    auto started = id.get_future();
    std::thread([io, &id] {
      // Without the guard, run() would return as soon as there was no work, and later transfers
      // would find no thread to drive them.
      auto guard = asio::make_work_guard(*io);
      id.set_value(std::this_thread::get_id());
      io->run();
    }).detach();
    // Blocks until the thread has published its id. The promise is a local captured by reference,
    // so this function must not return before that.
    d->thread = started.get();
    return d;
  }();
  return *made;
}

// Records the thread of every callback besides what the Recorder keeps.
class ThreadRecorder final : public Recorder {
 public:
  ChunkAction on_head(ResponseHead head) override {
    note();
    return Recorder::on_head(std::move(head));
  }
  ChunkAction on_chunk(std::string_view data) override {
    note();
    return Recorder::on_chunk(data);
  }
  void on_done(TransferOutcome o) override {
    // The thread is noted before the base class stores the outcome and wakes the test. The other
    // way round, the test could read threads() before the last callback was in it.
    note();
    Recorder::on_done(std::move(o));
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::set<std::thread::id> threads() {
    std::lock_guard lock(thread_mu_);
    return threads_;
  }

 private:
  void note() {
    std::lock_guard lock(thread_mu_);
    threads_.insert(std::this_thread::get_id());
  }
  std::mutex thread_mu_;
  std::set<std::thread::id> threads_;
};

TEST_F(RawHttp, DrivenClientServesTransfersOnItsThread) {
  DrivenClient& driven = driven_client();
  struct Case {
    std::string path;
    TransferStatus status;
    std::uint16_t head;
    std::string body;  // checked when not empty
  };
  const std::vector<Case> cases = {
      {"/big", TransferStatus::Complete, 200, big_body()},
      {"/hop", TransferStatus::Complete, 200, "done"},
      {"/interim", TransferStatus::Complete, 201, ""},
      {"/cut", TransferStatus::BodyFailed, 200, ""},
  };
  // All at once; /big pauses after every 32nd chunk until resumed.
  std::vector<std::shared_ptr<ThreadRecorder>> recs;
  std::vector<TransferHandle> handles;
  for (const auto& c : cases) {
    auto rec = std::make_shared<ThreadRecorder>();
    if (c.path == "/big") {
      // Pauses at index 31, 63 and so on, when chunks is 32, 64. This fits the wait below, which
      // asks for 32 * (resumed + 1) chunks: 32 before the first resume and 64 before the second.
      rec->on_chunk_action = [](std::size_t i) { return i % 32 == 31 ? ChunkAction::Pause : ChunkAction::Continue; };
    }
    handles.push_back(driven.client->start(get(server_->url(c.path)), rec));
    recs.push_back(rec);
  }
  // The transfers run side by side, but their results are checked in order. The short ones finish
  // with an outcome and need no resume.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& rec = *recs[i];
    for (std::size_t resumed = 0;; ++resumed) {
      // Paused after 32 more chunks, or done.
      ASSERT_TRUE(rec.wait([&] { return rec.outcome || rec.chunks >= 32 * (resumed + 1); })) << cases[i].path;
      {
        std::lock_guard lock(rec.mu);
        if (rec.outcome) break;
      }
      handles[i].resume();
    }
    EXPECT_EQ(rec.outcome->status, cases[i].status) << cases[i].path << ": " << rec.outcome->error;
    EXPECT_EQ(rec.status, cases[i].head) << cases[i].path;
    if (!cases[i].body.empty()) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
      EXPECT_TRUE(rec.body == cases[i].body) << cases[i].path;
    }
    // A set with just this one id means that no callback of the transfer ran on another thread.
    EXPECT_EQ(rec.threads(), std::set<std::thread::id>{driven.thread}) << cases[i].path;
  }

  // No head: a refused connection; and a cancel from another thread.
  auto refused = std::make_shared<ThreadRecorder>();
  driven.client->start(get("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/"), refused);
  ASSERT_TRUE(refused->wait([&] { return refused->outcome.has_value(); }));
  // With no head received, the failure counts as one of sending, unlike /cut, which got its head
  // and ended as BodyFailed.
  EXPECT_EQ(refused->outcome->status, TransferStatus::SendFailed);
  EXPECT_FALSE(refused->outcome->error.empty());

  auto hanging = std::make_shared<ThreadRecorder>();
  TransferHandle h = driven.client->start(get(server_->url("/hang")), hanging);
  ASSERT_TRUE(hanging->wait([&] { return hanging->status != 0; }));
  h.cancel();
  ASSERT_TRUE(hanging->wait([&] { return hanging->outcome.has_value(); }));
  EXPECT_EQ(hanging->outcome->status, TransferStatus::Cancelled);
  // The cancel was called on the test thread, yet the final callback still ran on the driven one.
  EXPECT_EQ(hanging->threads(), std::set<std::thread::id>{driven.thread});
}

TEST_F(RawHttp, FetchCompletesAPlainCallbackAndCanCountWithoutKeeping) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  std::promise<FetchResult> kept;
  async_fetch(ClientRequest{client.value().get(), get(server_->url("/odd"))}, FetchOptions{},
              [&](FetchResult r) { kept.set_value(std::move(r)); });
  // The future may be taken after the fetch has started, even after the value is set, because the
  // promise keeps the result for it.
  auto kept_future = kept.get_future();
  ASSERT_EQ(kept_future.wait_for(10s), std::future_status::ready);
  const FetchResult ok = kept_future.get();
  EXPECT_EQ(ok.status, TransferStatus::Complete);
  EXPECT_EQ(ok.body, "ok");
  ASSERT_TRUE(ok.head.has_value());
  EXPECT_EQ(ok.head->status, 200);

  // Counting only (the benchmark's way): nothing kept, reading stops once
  // the count reaches the cap.
  std::promise<FetchResult> counted;
  // The cap is 1 << 20, or 1048576 bytes, an eighth of the body, and false turns off keeping it.
  // The count ends exactly at the cap, even if a chunk reaches past it.
  async_fetch(ClientRequest{client.value().get(), get(server_->url("/big"))}, FetchOptions{1 << 20, false},
              [&](FetchResult r) { counted.set_value(std::move(r)); });
  auto counted_future = counted.get_future();
  ASSERT_EQ(counted_future.wait_for(10s), std::future_status::ready);
  const FetchResult count = counted_future.get();
  EXPECT_EQ(count.status, TransferStatus::Stopped);
  EXPECT_EQ(count.body_bytes, 1u << 20);
  EXPECT_TRUE(count.body.empty());
  EXPECT_TRUE(count.truncated);
}

// Run in a process of its own, started by the test below with http_proxy
// naming a port where nobody listens.
TEST(ProxyChild, ProxyClientGoesDirect) {
  const char* target = std::getenv("HARBINET_TEST_PROXY_TARGET");
  // In a normal run of the whole test program the variable is not set and the test is skipped.
  if (target == nullptr) GTEST_SKIP() << "run by RawHttp.ProxyClientIgnoresTheSystemProxy";
  auto direct = shared_client(ClientKind::Proxy);
  auto proxied = shared_client(ClientKind::Follow);
  ASSERT_TRUE(direct.ok() && proxied.ok());
  auto fetch = [](HttpClient* c, const std::string& url) {
    // The captures live in the lambda object, not in the coroutine. That temporary lasts until the
    // end of the full expression, and run_awaitable blocks until the coroutine is done, so they
    // outlive it.
    return run_awaitable([c, url]() -> asio::awaitable<FetchResult> {
      auto op = async_fetch(ClientRequest{c, get(url)}, FetchOptions{}, asio::use_awaitable);
      co_return co_await std::move(op);
    }());
  };
  const FetchResult went_direct = fetch(direct.value(), target);
  EXPECT_EQ(went_direct.status, TransferStatus::Complete) << went_direct.error;
  EXPECT_EQ(went_direct.body, "ok");
  // This is the control. The same URL fails through the client that does use the system proxy,
  // which proves that http_proxy was in force and that the first fetch really went around it.
  const FetchResult via_proxy = fetch(proxied.value(), target);
  EXPECT_EQ(via_proxy.status, TransferStatus::SendFailed);
}

TEST_F(RawHttp, ProxyClientIgnoresTheSystemProxy) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // This list is the child's whole environment; nothing is inherited. The two no_proxy variables
  // are set empty so that they exempt no host, loopback included.
  std::vector<std::string> env = {"HARBINET_TEST_PROXY_TARGET=" + server_->url("/odd"),
                                  "http_proxy=http://127.0.0.1:" + std::to_string(testing::free_port()),
                                  "no_proxy=", "NO_PROXY=", "PATH=/usr/bin:/bin"};
  // Holds pointers into the strings of env, which must therefore not change until execve has been
  // called.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=ProxyChild.ProxyClientGoesDirect";
  char* argv[] = {self.data(), filter.data(), nullptr};
  // All strings and arrays are built before the fork. The server's threads do not exist in the
  // child, and a lock one of them held, such as the allocator's, would stay locked there, so the
  // child does nothing but call execve or _Exit.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self.c_str(), argv, envp.data());
    // Reached just when execve fails. _Exit skips destructors and exit handlers, which belong to
    // the parent, and the code 127 makes the check below fail.
    std::_Exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- HttpStream ---------------------------------------------------------------

// A small buffer forces many pauses; reads (or waits) raced against a short
// timer are often cancelled, and no byte may be lost or repeated either way.
std::string read_racing_a_timer(HttpClient& c, const std::string& url, bool use_wait) {
  return run_awaitable([&]() -> asio::awaitable<std::string> {
    using namespace asio::experimental::awaitable_operators;
    // (Arguments with destructors are built before the co_await: GCC 12
    // mishandles such temporaries inside co_await expressions.)
    ClientRequest req{&c, get(url)};
    // The buffer of 64 KiB is 1/128 of the 8 MiB body, so it fills many times over.
    auto opening = HttpStream::async_open(std::move(req), StreamOptions{64 * 1024}, asio::use_awaitable);
    auto opened = co_await std::move(opening);
    if (!opened) co_return "open failed: " + opened.error().message;
    HttpStream stream = std::move(opened.value());
    EXPECT_EQ(stream.head().status, 200);
    EXPECT_EQ(stream.head().content_length, kBigBody);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::string got;
    int cancelled = 0;
    for (int round = 0;; ++round) {
      if (round % 64 == 0) {
        timer.expires_after(20ms);  // let the buffer fill up and the transfer pause
        co_await timer.async_wait(asio::use_awaitable);
      }
      // Every third round gives the timer 1 microsecond, so it often wins; the other rounds give
      // it 5 ms, in which data usually arrives. The mix makes both endings of the race happen.
      timer.expires_after(std::chrono::microseconds(round % 3 == 0 ? 1 : 5000));
      std::optional<StreamChunk> chunk;
      if (use_wait) {
        // The || operator ends with whichever side finishes first and cancels the other. Index 1
        // means that the timer won. Waiting takes no data out of the stream, so the bytes are
        // there for a later round.
        auto r = co_await (stream.async_wait(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
        if (r.index() == 1 || !std::get<0>(r)) {
          ++cancelled;
          continue;
        }
        // A successful wait promises that something can be read now, and nothing else is awaited
        // in between, so try_read must not come back empty.
        chunk = stream.try_read();
        EXPECT_TRUE(chunk.has_value());
        if (!chunk) continue;
      } else {
        auto r = co_await (stream.async_read(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
        if (r.index() == 1) {
          ++cancelled;
          continue;
        }
        chunk = std::get<0>(std::move(r));
        // A cancelled read gives an ordinary value and does not throw, so it can also come out as
        // the winner of the race. It does not mean the end of the stream, and the loop tries
        // again.
        if (chunk->kind == StreamChunk::Kind::Cancelled) {
          ++cancelled;
          continue;
        }
      }
      if (chunk->kind != StreamChunk::Kind::Data) {
        EXPECT_EQ(chunk->kind, StreamChunk::Kind::End) << chunk->error;
        break;
      }
      got += chunk->data;
    }
    // How many rounds the timer won depends on timing; the stop-signal test
    // below has one that is certain.
    (void)cancelled;
    co_return got;
  }());
}

TEST_F(RawHttp, StreamReadsEverythingThroughPausesAndCancelledReads) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  for (bool use_wait : {false, true}) {
    const std::string body = read_racing_a_timer(*client.value(), server_->url("/big"), use_wait);
    // The size is compared first, as it gives a short, readable message when bytes are missing or
    // repeated.
    EXPECT_EQ(body.size(), kBigBody) << "use_wait " << use_wait;
    EXPECT_TRUE(body == big_body()) << "use_wait " << use_wait;
  }
}

TEST_F(RawHttp, StreamReadCancelledByAStopSignalLeavesTheStreamUsable) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  HttpClient& c = *client.value();
  run_awaitable([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    ClientRequest req{&c, get(server_->url("/hang"))};
    auto opening = HttpStream::async_open(std::move(req), asio::use_awaitable);
    auto opened = co_await std::move(opening);
    EXPECT_TRUE(opened.ok());
    if (!opened) co_return false;
    HttpStream stream = std::move(opened.value());
    EXPECT_EQ(stream.head().find("content-type")->value, "text/event-stream");

    asio::steady_timer stop(co_await asio::this_coro::executor);
    stop.expires_after(50ms);
    auto r = co_await (stream.async_read(asio::use_awaitable) || stop.async_wait(asio::use_awaitable));
    // After its head /hang sends nothing, so the read cannot win, and its cancellation is certain
    // here.
    EXPECT_EQ(r.index(), 1u);

    // Cancelling the stream ends the next read.
    stream.cancel();
    // A read on a cancelled stream comes back with Cancelled and does not wait for data that would
    // never arrive.
    StreamChunk last = co_await stream.async_read(asio::use_awaitable);
    EXPECT_EQ(last.kind, StreamChunk::Kind::Cancelled);
    co_return true;
  }());
}

TEST_F(RawHttp, StreamDeliversChunksAsTheyComeThenEnd) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  HttpClient& c = *client.value();
  auto text = run_awaitable([&]() -> asio::awaitable<std::string> {
    ClientRequest req{&c, get(server_->url("/ticks"))};
    auto opening = HttpStream::async_open(std::move(req), asio::use_awaitable);
    auto opened = co_await std::move(opening);
    if (!opened) co_return "open failed";
    HttpStream stream = std::move(opened.value());
    std::string all;
    for (;;) {
      StreamChunk chunk = co_await stream.async_read(asio::use_awaitable);
      if (chunk.kind != StreamChunk::Kind::Data) {
        EXPECT_EQ(chunk.kind, StreamChunk::Kind::End);
        break;
      }
      // Chunks need not match the server's writes: several events may arrive together or one in
      // pieces. That is why the joined text is compared and not the chunks one by one.
      all += chunk.data;
    }
    co_return all;
  }());
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += "data: " + std::to_string(i) + "\n\n";
  EXPECT_EQ(text, expected);
}

TEST_F(RawHttp, StreamOpenFailureIsAnHttpError) {
  auto client = HttpClient::create(ClientKind::Follow);
  ASSERT_TRUE(client.ok());
  HttpClient& c = *client.value();
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/";
  // The coroutine returns the error, or nullopt if the open succeeded against expectation. A
  // refused connection must show up at the open and not at the first read.
  auto err = run_awaitable([&]() -> asio::awaitable<std::optional<AppError>> {
    ClientRequest req{&c, get(url)};
    auto opening = HttpStream::async_open(std::move(req), asio::use_awaitable);
    auto opened = co_await std::move(opening);
    if (opened) co_return std::nullopt;
    co_return opened.error();
  }());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind, ErrorKind::Http);
  EXPECT_FALSE(err->message.empty());
}

}  // namespace
}  // namespace harbinet
