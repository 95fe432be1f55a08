/*
 * Tests the mock server in two layers: first the pure pieces (request parsing, rule matching and
 * counting, reply texts), then whole servers on loopback ports. Live tests share a rule list and
 * server slot in a MockState, which the test thread edits and reads through locked callbacks while
 * pool threads serve requests. Hits come back through an emitter that writes to a mutex-guarded
 * log, so a test can wait for a hit before it makes its next move. Clients are plain blocking
 * sockets that read until the server closes, so a missing close shows up as a time-out. Tests that
 * change the limits must restart the server, because they are handed over at the start.
 */
#include "src/servers/mock_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "src/runtime/runtime.h"
#include "tests/runtime/async_test_util.h"
#include "tests/http/http_test_support.h"
#include "tests/servers/proxy_test_support.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// ---- loopback client ------------------------------------------------------------

struct Received {
  std::string bytes;
  bool reset = false;      // the read ended with ECONNRESET
  bool timed_out = false;  // nothing more came within the guard
};

// Returns a descriptor the caller must close; round_trip takes a negative one as a failed connect.
// The guard must outlast any wait the test expects of the server, or the read gives up first.
int connect_to(std::uint16_t port, std::chrono::seconds guard = harbinet::testing::kHangGuard) {
  return harbinet::testing::connect_loopback(port, guard);
}

// One send may take only part of the data, so the loop drops what was taken and goes on with the
// rest. MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
// end the whole test process. Empty data succeeds without a call.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Collects bytes until the server closes (recv gives 0) or the read fails, and keeps what came
// before a failure. An error other than a reset or a time-out leaves both flags false, so callers
// compare the bytes as well.
Received read_to_end(int fd) {
  Received r;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A signal that interrupts the read says nothing about the connection, so it is read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) r.reset = true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) r.timed_out = true;
    return r;
  }
}

// The result of the send is ignored: the server may answer or close before it has taken the whole
// request, and what it sent back is still worth reading. A failed connect is reported as a
// time-out with no bytes.
Received round_trip(std::uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  if (fd < 0) return Received{"", false, true};
  send_all(fd, request);
  Received r = read_to_end(fd);
  ::close(fd);
  return r;
}

// Whether a new listener can take the port now. With SO_REUSEADDR, as a
// restarting server binds, only a socket still listening there is in the
// way (connections of the last run in TIME_WAIT are not).
bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = harbinet::testing::loopback_address(port);
  // The probe is closed again before the function returns, so a test can start a server on the
  // same port next. The answer holds only for that moment.
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// The listening socket of this process on `port`, or -1.
int find_listening_fd(std::uint16_t port) {
  // Works because the server under test runs in this same process, so its sockets appear among the
  // process's own descriptors. It needs Linux's /proc.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    // Skips the standard streams, and also the entries "." and "..", which atoi turns into 0.
    if (fd <= 2) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen);
    // Accepted connections have the same local port as their listener, so the port alone would not
    // do; SO_ACCEPTCONN is 1 only for the listener. The port is stored in network byte order,
    // hence ntohs.
    if (listening == 1 && ntohs(addr.sin_port) == port) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The body starts 4 bytes after the start of the first blank line. A reply without one, including
// an empty reply, gives an empty string, so comparing it with an expected body fails.
std::string split_body(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Polls `done` until it holds or the guard runs out.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + harbinet::testing::kHangGuard;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// ---- what the server reports -------------------------------------------------------

struct HitLog {
  // The emitter appends from the server's threads while the test thread reads, so each access to
  // hits takes this lock. The readers return copies or a size, never a reference into the vector.
  std::mutex mutex;
  std::vector<MockHit> hits;
  std::vector<std::pair<std::string, std::uint64_t>> seen() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& h : hits) out.emplace_back(h.ruleId, h.hitCount);
    return out;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return hits.size();
  }
};

// The emitter holds its own share of the log, so a late hit still has somewhere to go even if the
// test has let go of its pointer.
MockHitEmitter log_hits(const std::shared_ptr<HitLog>& log) {
  return [log](const MockHit& hit) {
    std::lock_guard lock(log->mutex);
    log->hits.push_back(hit);
  };
}

// Builds a rule with status 200 and body "{}", its id doubling as its name. Fields not set here,
// such as enabled, delayMs and hitCount, keep the defaults of MockRule.
MockRule rule(std::string id, std::string method, std::string path, bool prefix = false) {
  MockRule r;
  r.id = std::move(id);
  r.name = r.id;
  r.method = std::move(method);
  r.path = std::move(path);
  r.matchPrefix = prefix;
  r.status = 200;
  r.body = "{}";
  return r;
}

// Counts come in list order, disabled rules included, so an index in the result is an index in the
// rule list.
std::vector<std::uint64_t> hit_counts(MockState& state) {
  return state.rules.read([](const std::vector<MockRule>& rules) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rules) out.push_back(r.hitCount);
    return out;
  });
}

// A slot counts as running for as long as it holds a stop value; the port stored in it is not
// looked at.
bool slot_running(MockState& state) {
  return state.server_slot.read([](const ServerSlot& s) { return s.stop.has_value(); });
}

// The live tests expect Content-Length 59 for this body and 52 for the next one, so a change to
// either text must change those numbers too.
const std::string kHealthBody = R"({"status":"ok","service":"harbinet-mock","version":"0.2.1"})";
const std::string kItemsBody = R"({"created":true,"id":"item-001","engine":"harbinet"})";

// ---- the request line ------------------------------------------------------------------

TEST(MockRequestLine, MethodTargetAndPathFromTheFirstLineOnly) {
  struct Case {
    std::string bytes;
    std::string method, target, path;
    bool preflight;
  };
  // The method comes out in upper case, the target keeps its query and the path ends at the first
  // question mark: "post /api/items/42?x=1" gives POST, "/api/items/42?x=1" and "/api/items/42". A
  // missing method falls back to GET and a missing target to "/". Preflight needs the whole word
  // OPTIONS, so OPTIONSX does not count.
  const Case cases[] = {
      {"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/api/health", "/api/health", false},
      {"post /api/items/42?x=1 HTTP/1.1\r\n\r\n", "POST", "/api/items/42?x=1", "/api/items/42", false},
      {"GET /a?b?c HTTP/1.1\r\n", "GET", "/a?b?c", "/a", false},
      {"GET /a\nPUT /b HTTP/1.1\r\n", "GET", "/a", "/a", false},    // bare LF ends the line
      {"  \t GET   /x\tHTTP/1.1", "GET", "/x", "/x", false},          // runs of white space, no line end
      {"GET\xC2\xA0/nbsp HTTP/1.1\r\n", "GET", "/nbsp", "/nbsp", false},  // U+00A0 separates too
      {"GE", "GE", "/", "/", false},                                 // a cut first read
      {"\r\n\r\n", "GET", "/", "/", false},                          // no request line at all
      {"", "GET", "/", "/", false},
      {"\r\nGET /second HTTP/1.1\r\n", "GET", "/", "/", false},     // the empty first line decides
      {"options /api/health HTTP/1.1\r\n", "OPTIONS", "/api/health", "/api/health", true},
      {"OPTIONSX / HTTP/1.1\r\n", "OPTIONSX", "/", "/", false},
      {"G\xFFT /x HTTP/1.1\r\n", "G\xEF\xBF\xBDT", "/x", "/x", false},  // ill-formed byte replaced
      {"GET /caf\xC3\xA9 HTTP/1.1\r\n", "GET", "/caf\xC3\xA9", "/caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const MockRequest r = parse_mock_request(c.bytes);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.preflight, c.preflight);
  }
}

// ---- matching and counting -------------------------------------------------------------

TEST(MockMatching, PathFitsExactlyOrAsAPrefixByteForByte) {
  struct Case {
    std::string rule_path;
    bool prefix;
    std::string path;
    bool fits;
  };
  // With the prefix flag the rule's path must be the start of the request's path: "/api/items"
  // fits itself and "/api/items/42", but "/api/item" is one byte short. An empty prefix therefore
  // fits every path, while an empty exact path does not even fit "/". Without the flag a trailing
  // slash is already a difference.
  const Case cases[] = {
      {"/api/items", true, "/api/items/42", true},
      {"/api/items", true, "/api/items", true},
      {"/api/items", true, "/api/item", false},
      {"/api/items", true, "/API/items/1", false},
      {"", true, "/anything", true},
      {"", false, "/", false},
      {"/api/health", false, "/api/health", true},
      {"/api/health", false, "/api/health/", false},
      {"/api/health", false, "/API/HEALTH", false},
      {" /api/health", false, "/api/health", false},  // used as stored, not trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule_path + (c.prefix ? " prefix " : " exact ") + c.path);
    EXPECT_EQ(rule_matches_path(rule("r", "GET", c.rule_path, c.prefix), c.path), c.fits);
  }
}

TEST(MockMatching, MethodRulesAndOptionsOnlyForOptionsRules) {
  struct Case {
    std::string rule_method;
    std::string request_line;
    bool fits;
  };
  // Letter case does not matter on either side. ANY covers DELETE and PATCH but not OPTIONS, which
  // only a rule naming OPTIONS may take, so a catch-all rule does not swallow preflight requests.
  // The trailing space in "GET " is part of the stored method and spoils the match.
  const Case cases[] = {
      {"GET", "GET / HTTP/1.1", true},     {"get", "GET / HTTP/1.1", true},
      {"GET", "get / HTTP/1.1", true},     {"POST", "GET / HTTP/1.1", false},
      {"ANY", "DELETE / HTTP/1.1", true},  {"any", "PATCH / HTTP/1.1", true},
      {"ANY", "OPTIONS / HTTP/1.1", false}, {"OPTIONS", "OPTIONS / HTTP/1.1", true},
      {"options", "OPTIONS / HTTP/1.1", true}, {"GET", "OPTIONS / HTTP/1.1", false},
      {"GET ", "GET / HTTP/1.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule_method + " vs " + c.request_line);
    EXPECT_EQ(rule_matches_method(rule("r", c.rule_method, "/"), parse_mock_request(c.request_line)), c.fits);
  }
}

TEST(MockMatching, FirstEnabledFittingRuleCountsInTheSharedList) {
  MockRules rules(std::vector<MockRule>{});
  rules.with([](std::vector<MockRule>& list) {
    MockRule off = rule("off", "GET", "/a");
    off.enabled = false;
    list.push_back(off);
    list.push_back(rule("first", "ANY", "/a", true));
    list.push_back(rule("second", "GET", "/a"));
    MockRule full = rule("full", "GET", "/full");
    // The count starts at the largest 64-bit value, where a plain increment would wrap to 0.
    full.hitCount = std::numeric_limits<std::uint64_t>::max();
    list.push_back(full);
  });
  auto hit = take_mock_hit(rules, parse_mock_request("GET /a HTTP/1.1"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->id, "first");
  EXPECT_EQ(hit->hitCount, 1u);
  // Only "first" fits this path, through its prefix, so its count goes on from 1 to 2.
  hit = take_mock_hit(rules, parse_mock_request("GET /a/b HTTP/1.1"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hitCount, 2u);
  hit = take_mock_hit(rules, parse_mock_request("GET /full HTTP/1.1"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hitCount, std::numeric_limits<std::uint64_t>::max());  // saturates
  // "first" is an ANY rule on this very path, yet it must not take an OPTIONS request.
  EXPECT_FALSE(take_mock_hit(rules, parse_mock_request("OPTIONS /a HTTP/1.1")));
  EXPECT_FALSE(take_mock_hit(rules, parse_mock_request("GET /b HTTP/1.1")));
  // Reads the shared list itself rather than the returned rule, to show that the count was stored
  // there. "off" stays at 0 because it is disabled, "first" has both hits, and "second" stays at 0
  // although it fits /a exactly, because it stands later in the list.
  const auto counts = rules.read([](const std::vector<MockRule>& l) {
    return std::vector<std::uint64_t>{l[0].hitCount, l[1].hitCount, l[2].hitCount};
  });
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 2, 0}));
}

// ---- replies ------------------------------------------------------------------------------

TEST(MockReplies, HeadOfTheDefaultHealthRule) {
  EXPECT_EQ(mock_reply_head(default_mock_rules()[0]),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "X-Mock-Engine: Harbinet\r\n"
            "Content-Length: 59\r\n"
            "Connection: close\r\n\r\n");
}

TEST(MockReplies, RuleHeadersAreSanitisedAndTheFixedOnesAddedOrKept) {
  MockRule r = rule("r", "GET", "/");
  r.status = 301;
  r.body = "caf\xC3\xA9";  // 5 bytes
  // Each entry tries one rule: line breaks and NULs in a value, a colon and outer white space in a
  // name, a length of the rule's own in two spellings, a disabled header, a name that is empty
  // once stripped, and two headers the server also writes itself.
  r.headers = {
      {"X-One", "a\r\nInjected: yes\0z", true},
      {" X:Two\n ", "b", true},
      {"Content-Length", "999", true},
      {"content-length ", "1", true},
      {"X-Off", "never", false},
      {" :\r\n ", "nameless", true},
      {"access-control-allow-origin", "https://app.example", true},
      {"X-Mock-Engine", "theirs", true},
  };
  // The literal in the list above ends at its inner NUL when it is turned into a string. Giving
  // the length, 19 with the terminating NUL, keeps the inner NUL and the z behind it, so their
  // treatment is really tested.
  r.headers[0].value = std::string("a\r\nInjected: yes\0z", 19);
  // Without its line breaks the injected text stays inside the value of X-One and cannot become a
  // header. The rule's own lengths are dropped in favour of the true 5 bytes. Its allow-origin
  // header replaces the default, whereas X-Mock-Engine is written in addition to the rule's.
  EXPECT_EQ(mock_reply_head(r),
            "HTTP/1.1 301 OK\r\n"
            "X-One: aInjected: yesz\r\n"
            "XTwo: b\r\n"
            "access-control-allow-origin: https://app.example\r\n"
            "X-Mock-Engine: theirs\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "X-Mock-Engine: Harbinet\r\n"
            "Content-Length: 5\r\n"
            "Connection: close\r\n\r\n");
}

TEST(MockReplies, ReasonPhrasesOfTheTableAndOkForEverythingElse) {
  // Codes outside the table, such as 301, 304 and 418, get "OK", and so do 0 and 65535, the two
  // ends of the 16-bit status.
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {301, "OK"}, {304, "OK"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {418, "OK"},
      {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "OK"}, {0, "OK"}, {65535, "OK"},
  };
  for (const auto& [status, reason] : cases) EXPECT_EQ(mock_reason_phrase(status), reason) << status;
}

TEST(MockReplies, PreflightAndNotFoundAreFixedTexts) {
  EXPECT_EQ(mock_preflight_reply().size(), 225u);
  EXPECT_EQ(mock_preflight_reply(),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\n"
            "Access-Control-Allow-Headers: *\r\nX-Mock-Engine: Harbinet\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  // The path goes into JSON, so its quote and backslash must arrive escaped. The method is in
  // upper case and the query "?q=1" is left out.
  const std::string body = R"({"error":"no mock route matched","method":"DELETE","path":"/no\"th\\ing"})";
  EXPECT_EQ(mock_not_found_reply(parse_mock_request("delete /no\"th\\ing?q=1 HTTP/1.1\r\n")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// ---- the running server -----------------------------------------------------------------

class LiveMock : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // Also runs after tests that have stopped the server or dropped the runtime themselves, so both
  // steps must do no harm when repeated.
  void TearDown() override {
    stop_server(state->server_slot);
    runtime.reset();
  }

  // Asks for port 0, so the system picks a free port, which is kept in port for the clients. The
  // thread count matters only when no runtime exists yet. Without an emitter the hits go to the
  // fixture's log.
  void start(std::size_t threads = 4, MockHitEmitter emit = {}) {
    if (!runtime) runtime = std::make_unique<Runtime>(threads);
    auto started = start_mock_server(runtime->executor(), 0, state, emit ? std::move(emit) : log_hits(hits), limits);
    ASSERT_TRUE(started) << started.error().message;
    port = *started;
  }
  // Needed to change the pool size or the limits, as a running server keeps those it was started
  // with. The rules, their counts and the hit log survive the restart; port is set anew, so
  // connect only afterwards.
  void restart_with(std::size_t threads, MockHitEmitter emit = {}) {
    stop_server(state->server_slot);
    runtime.reset();
    runtime = std::make_unique<Runtime>(threads);
    start(threads, std::move(emit));
  }

  std::shared_ptr<MockState> state = std::make_shared<MockState>();
  std::shared_ptr<HitLog> hits = std::make_shared<HitLog>();
  std::unique_ptr<Runtime> runtime;
  ServerLimits limits;
  std::uint16_t port = 0;
};

TEST_F(LiveMock, DefaultRulesPreflightAndNotFoundOverTheWire) {
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::string health =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "X-Mock-Engine: Harbinet\r\nContent-Length: 59\r\nConnection: close\r\n\r\n" + kHealthBody;
  const std::string items =
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "X-Mock-Engine: Harbinet\r\nContent-Length: 52\r\nConnection: close\r\n\r\n" + kItemsBody;
  auto not_found = [](const std::string& method, const std::string& path) {
    // The live reply is compared with the output of the function whose exact text is checked
    // further up. Target and path are the same here because these requests have no query.
    return mock_not_found_reply(MockRequest{method, path, path, false});
  };
  const Case cases[] = {
      {"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n", health},
      {"POST /api/items/42?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", items},
      {"get /api/health HTTP/1.1\r\n\r\n", health},
      {"OPTIONS /api/health HTTP/1.1\r\n\r\n", std::string(mock_preflight_reply())},
      {"DELETE /nothing HTTP/1.1\r\n\r\n", not_found("DELETE", "/nothing")},
      {"\r\n\r\n", not_found("GET", "/")},
      {"GET /api/health/ HTTP/1.1\r\n\r\n", not_found("GET", "/api/health/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Received got = round_trip(port, c.request);
    EXPECT_EQ(got.bytes, c.reply);
    EXPECT_FALSE(got.reset);
    EXPECT_FALSE(got.timed_out);
  }
  // Each exchange ended before the next began, so the events are in order.
  EXPECT_EQ(hits->seen(), (std::vector<std::pair<std::string, std::uint64_t>>{
                              {"mock-health", 1}, {"mock-items", 1}, {"mock-health", 2}}));
  // The health rule was hit twice and the items rule once; the preflight and the three unmatched
  // requests raised no count.
  EXPECT_EQ(hit_counts(*state), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_TRUE(slot_running(*state));
}

TEST_F(LiveMock, RuleChangesTakeEffectWithTheNextRequest) {
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), kHealthBody);
  MockRule other = rule("other", "GET", "/api/health");
  other.body = "replaced";
  // Replaces the whole list under its lock while the server keeps running. The new rule brings its
  // own count, so its first hit reports 1.
  state->rules.with([&](std::vector<MockRule>& list) { list = {other}; });
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), "replaced");
  EXPECT_EQ(hits->seen().back(), (std::pair<std::string, std::uint64_t>{"other", 1}));
}

// One worker thread: a delay that slept on it would hold up every other
// connection, a timer does not.
TEST_F(LiveMock, ADelayedReplyDoesNotHoldUpOthersEvenOnOneThread) {
  restart_with(1);
  MockRule slow = rule("slow", "GET", "/slow");
  slow.delayMs = 60000;  // waits the 30-second cap; the test ends long before
  state->rules.with([&](std::vector<MockRule>& list) { list = {slow, rule("fast", "GET", "/fast")}; });

  std::atomic<bool> slow_done{false};
  std::thread slow_client([&] {
    // The guard is longer than the 30-second cap on delays, so the slow client cannot give up on
    // its own and set slow_done early.
    const int fd = connect_to(port, std::chrono::seconds(60));
    send_all(fd, "GET /slow HTTP/1.1\r\n\r\n");
    (void)read_to_end(fd);
    slow_done = true;
    ::close(fd);
  });
  // The hit is reported before the delay starts.
  ASSERT_TRUE(eventually([&] { return hits->size() == 1; }));
  const Received fast = round_trip(port, "GET /fast HTTP/1.1\r\n\r\n");
  EXPECT_EQ(split_body(fast.bytes), "{}");
  // The slow client is still waiting, so the fast reply came during the delay and not after it.
  EXPECT_FALSE(slow_done.load());
  EXPECT_EQ(hits->seen(), (std::vector<std::pair<std::string, std::uint64_t>>{{"slow", 1}, {"fast", 1}}));
  // The server and the pool must go before the join: joining first would sit out the rest of the
  // 30-second delay.
  stop_server(state->server_slot);
  runtime.reset();  // drops the waiting connection, which ends the slow client
  slow_client.join();
}

// The read's 5-second limit ends with the read: a longer delay after a
// request that came late still gets its reply.
TEST_F(LiveMock, ADelayLongerThanTheReadLimitStillEndsInTheReply) {
  MockRule slow = rule("slow", "GET", "/slow");
  // Half a second more than the read limit. With the 200 ms pause before the request the reply is
  // due about 5.7 seconds after the connect, so a read timer left running would close the
  // connection first.
  slow.delayMs = 5500;
  slow.body = "late";
  state->rules.with([&](std::vector<MockRule>& list) { list = {slow}; });
  const int fd = connect_to(port);
  std::this_thread::sleep_for(200ms);  // the server is waiting for the request by now
  ASSERT_TRUE(send_all(fd, "GET /slow HTTP/1.1\r\n\r\n"));
  const Received got = read_to_end(fd);
  ::close(fd);
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(split_body(got.bytes), "late");
}

TEST_F(LiveMock, ASilentClientIsClosedWithoutAReply) {
  const int fd = connect_to(port);
  const Received got = read_to_end(fd);
  ::close(fd);
  EXPECT_EQ(got.bytes, "");
  EXPECT_FALSE(got.timed_out);  // closed by the server's own 5-second time-out
  EXPECT_EQ(hits->size(), 0u);
}

// The reply is written while the client is still sending; closing with that
// input unread would reset the connection and destroy the reply in flight.
TEST_F(LiveMock, AReplyWrittenWhileTheClientStillSendsArrivesWhole) {
  MockRule big = rule("big", "POST", "/upload");
  big.body = std::string(2 * 1024 * 1024, 'x');
  state->rules.with([&](std::vector<MockRule>& list) { list = {big}; });
  const std::string request =
      "POST /upload HTTP/1.1\r\nContent-Length: 40000\r\n\r\n" + std::string(40000, 'b');
  // Whether input is still unread at the close depends on timing, so the exchange is repeated on
  // fresh connections.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int fd = connect_to(port);
    ASSERT_TRUE(send_all(fd, request));
    const Received got = read_to_end(fd);
    ::close(fd);
    EXPECT_FALSE(got.reset);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(split_body(got.bytes).size(), big.body.size());
  }
}

// The head is read to its end, however the client splits it.
TEST_F(LiveMock, AHeadIsReadToItsEndHoweverItArrives) {
  {
    const int fd = connect_to(port);
    // The cut falls inside the path, and the pause lets this part arrive alone. A server that
    // acted on its first read would look up "/api/he" and answer 404.
    ASSERT_TRUE(send_all(fd, "GET /api/he"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(send_all(fd, "alth HTTP/1.1\r\nHost: x\r\n\r\n"));
    const Received got = read_to_end(fd);
    ::close(fd);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(split_body(got.bytes), kHealthBody);
  }
  // Lines ended by a bare LF, as a hand-typed request has them.
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\nHost: x\n\n").bytes), kHealthBody);
  EXPECT_EQ(hits->seen(), (std::vector<std::pair<std::string, std::uint64_t>>{{"mock-health", 1}, {"mock-health", 2}}));
}

TEST_F(LiveMock, AHeadCutShortGetsNoReply) {
  const int fd = connect_to(port);
  // The parser would make a GET-like request for "/" of these two bytes, so the server must notice
  // the missing end of the head before it parses. Only the sending side is shut down, so a wrongly
  // sent reply would still be seen.
  ASSERT_TRUE(send_all(fd, "GE"));
  ::shutdown(fd, SHUT_WR);
  const Received got = read_to_end(fd);
  ::close(fd);
  EXPECT_EQ(got.bytes, "");
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(hits->size(), 0u);
}

TEST_F(LiveMock, AHeadTooLargeIsRefusedAsTheProxyRefusesIt) {
  // The head has no blank line at its end, so the refusal can come only from its size. The client
  // must get the 400 whole, without a reset, although it sent far more than a normal head.
  const Received got = round_trip(port, "GET /api/health HTTP/1.1\r\nX: " + std::string(70000, 'a'));
  EXPECT_EQ(got.bytes, plain_reply(400, "Bad Request", "HTTP request header section too large."));
  EXPECT_FALSE(got.reset);
  EXPECT_EQ(hits->size(), 0u);
}

// A client that trickles its head in, each byte well within the 5-second
// read limit, is closed once the whole head's time is up.
TEST_F(LiveMock, AHeadThatTakesTooLongIsClosedWithoutAReply) {
  limits.head_timeout = 1000ms;
  restart_with(4);
  const int fd = connect_to(port);
  const testing::Trickled got =
      testing::trickle_until_closed(fd, "GET /api/health HTTP/1.1\r\nX-Slow: ", 200ms, std::chrono::seconds(15));
  ::close(fd);
  EXPECT_TRUE(got.closed) << "still connected after 15 seconds";
  EXPECT_EQ(got.received, "");
  EXPECT_EQ(hits->size(), 0u);
  // Ending the slow connection must leave the server itself able to serve the next client.
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), kHealthBody);
}

// With as many connections open as it may hold, the server takes no more:
// the next client waits in the listen queue and is answered once one ends.
TEST_F(LiveMock, HoldsNoMoreConnectionsThanItsCap) {
  limits.max_connections = 2;
  restart_with(4);
  const int first = connect_to(port);
  const int second = connect_to(port);
  // Unfinished heads keep both connections open while the server waits for the rest. The checks
  // below must be done before the 5-second read limit drops them, which the 500 ms of quiet leaves
  // ample room for.
  ASSERT_TRUE(send_all(first, "GET / HT"));
  ASSERT_TRUE(send_all(second, "GET / HT"));
  // Both must have been accepted before the third client connects, or the third could take one of
  // the two places.
  ASSERT_TRUE(testing::wait_open_connections(state->server_slot, 2));

  const int third = connect_to(port);  // taken by the listen queue
  ASSERT_TRUE(send_all(third, "GET /api/health HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(testing::stays_quiet(third, 500ms)) << "answered beyond the cap";
  EXPECT_EQ(testing::open_connections(state->server_slot), 2u);

  ::close(first);  // the server sees the end of the stream and lets it go
  // The second connection is still open, so the third is answered in the one place the first has
  // left.
  const Received got = read_to_end(third);
  EXPECT_EQ(split_body(got.bytes), kHealthBody);
  ::close(third);
  ::close(second);
}

TEST_F(LiveMock, AFailingEmitterStillCountsAndAnswers) {
  restart_with(2, [](const MockHit&) { throw std::runtime_error("page closed"); });
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), kHealthBody);
  // The count is raised in the shared list whatever becomes of the report, so the throwing emitter
  // costs neither the count nor the reply.
  EXPECT_EQ(hit_counts(*state), (std::vector<std::uint64_t>{1, 0}));
}

// Descriptors run out while a connection waits: the loop must pause and try
// again, not end while the status still says running.
TEST_F(LiveMock, RunningOutOfDescriptorsPausesTheLoopInsteadOfEndingIt) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Made before the descriptors run out, because no socket could be created afterwards. It does
  // not come from connect_to, so its receive time-out is set by hand.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{static_cast<time_t>(harbinet::testing::kHangGuard.count()), 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  rlimit low = old;
  // Caps the number of descriptors the loop below has to fill, without ever raising the limit
  // above its old value. The limit holds for the whole process, server included.
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (;;) {
    const int fd = ::dup(client);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  ASSERT_EQ(errno, EMFILE);

  // The kernel completes the handshake and buffers the request in the listen queue, so both calls
  // succeed although the server cannot get a descriptor to accept with.
  const bool connected = harbinet::testing::connect_loopback(client, port);
  const bool sent = connected && send_all(client, "GET /api/health HTTP/1.1\r\n\r\n");
  // Let the server meet the shortage a few times before it ends.
  std::this_thread::sleep_for(300ms);
  // The descriptors and the limit are given back before the results are asserted, since a failing
  // ASSERT leaves the test at once and would hand the shortage on to later tests.
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(sent);

  const Received got = read_to_end(client);
  ::close(client);
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(split_body(got.bytes), kHealthBody);
  EXPECT_TRUE(slot_running(*state));
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), kHealthBody);
}

TEST_F(LiveMock, ALoopThatEndsOnItsOwnEmptiesItsSlot) {
  ASSERT_TRUE(slot_running(*state));
  const int fd = find_listening_fd(port);
  ASSERT_GE(fd, 0);
  // A listening socket shut down under the server fails every accept for good.
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  // Nobody calls stop_server here: the loop itself has to clear the slot when it ends, or the
  // status would go on saying running.
  EXPECT_TRUE(eventually([&] { return !slot_running(*state); }));
}

TEST_F(LiveMock, StopFreesThePortBeforeItReturns) {
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), kHealthBody);
  stop_server(state->server_slot);
  EXPECT_FALSE(slot_running(*state));
  EXPECT_TRUE(port_is_free(port));
  // And a new server takes the same port at once.
  auto again = start_mock_server(runtime->executor(), port, state, log_hits(hits));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, port);
  EXPECT_EQ(split_body(round_trip(port, "GET /api/health HTTP/1.1\r\n\r\n").bytes), kHealthBody);
}

// Once the stop has answered nothing more is answered on the port: neither a
// reply still in its delay nor a connection that has not sent its request.
TEST_F(LiveMock, StopEndsTheConnectionsItHasAccepted) {
  MockRule slow = rule("slow", "GET", "/slow");
  slow.delayMs = kMockMaxDelayMs;  // longer than the client's guard below
  state->rules.with([&](std::vector<MockRule>& list) { list = {slow}; });
  const int delayed = connect_to(port, 20s);
  ASSERT_TRUE(send_all(delayed, "GET /slow HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return hits->size() == 1; }));
  const int silent = connect_to(port, 20s);
  // Waits until the server has accepted both; a connection still in the listen queue would not
  // test what happens to accepted ones.
  ASSERT_TRUE(eventually([&] { return testing::open_connections(state->server_slot) == 2; }));

  stop_server(state->server_slot);
  EXPECT_TRUE(port_is_free(port));
  (void)send_all(silent, "GET /slow HTTP/1.1\r\n\r\n");
  // Both must end without a byte. Whether they end by a normal close or a reset is left open, so
  // reset is not checked.
  for (const int fd : {delayed, silent}) {
    const Received got = read_to_end(fd);
    EXPECT_EQ(got.bytes, "");
    EXPECT_FALSE(got.timed_out) << "the connection stayed open";
    ::close(fd);
  }
  // The request sent on the silent connection after the stop was neither matched nor reported.
  EXPECT_EQ(hits->size(), 1u);
}

// A reply that is being written when the stop comes is finished.
TEST_F(LiveMock, AReplyBeingWrittenAtTheStopArrivesWhole) {
  MockRule big = rule("big", "GET", "/big");
  big.body = std::string(std::size_t{16} << 20, 'b');  // far more than the socket buffers take
  state->rules.with([&](std::vector<MockRule>& list) { list = {big}; });
  const int fd = connect_to(port);
  ASSERT_TRUE(send_all(fd, "GET /big HTTP/1.1\r\n\r\n"));
  // Not read yet: the reply waits in the buffers and its write goes on.
  ASSERT_TRUE(eventually([&] {
    char c;
    // Peeking leaves the byte in the buffer, so read_to_end still gets the whole reply, and
    // MSG_DONTWAIT lets eventually do the waiting. One byte in sight proves that the write has
    // begun.
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }));
  // The client reads on only after this returns, so the stop must not wait for the reply to be
  // taken: with 16 MiB to send, each side would be waiting for the other.
  stop_server(state->server_slot);
  const Received got = read_to_end(fd);
  ::close(fd);
  EXPECT_EQ(got.bytes, mock_reply_head(big) + big.body);
  EXPECT_FALSE(got.reset);
}

// A command starts the server from its own strand; the server leaves that
// strand for the pool and serves as ever (a delayed reply holds up nobody).
TEST_F(LiveMock, StartedFromAStrandItStillServesEveryConnection) {
  stop_server(state->server_slot);
  MockRule slow = rule("slow", "GET", "/slow");
  slow.delayMs = 60000;
  state->rules.with([&](std::vector<MockRule>& list) { list = {slow, rule("fast", "GET", "/fast")}; });
  // The new port is in started; the fixture's port still names the server stopped above.
  auto started = start_mock_server(asio::make_strand(runtime->executor()), 0, state, log_hits(hits));
  ASSERT_TRUE(started);
  const int waiting = connect_to(*started);
  send_all(waiting, "GET /slow HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return hits->size() == 1; }));
  EXPECT_EQ(split_body(round_trip(*started, "GET /fast HTTP/1.1\r\n\r\n").bytes), "{}");
  stop_server(state->server_slot);
  runtime.reset();
  ::close(waiting);
}

TEST(MockServer, StopClosesTheListenerEvenBeforeTheLoopHasRun) {
  // With no thread running the context, no handler can do the closing, so stop_server has to close
  // the listener within its own call.
  asio::io_context ioc;  // never run
  auto state = std::make_shared<MockState>();
  auto started = start_mock_server(ioc.get_executor(), 0, state, {});
  ASSERT_TRUE(started);
  EXPECT_FALSE(port_is_free(*started));
  stop_server(state->server_slot);
  EXPECT_TRUE(port_is_free(*started));
}

TEST(MockServer, ANewerServerInTheSlotOutlivesTheOneItReplaced) {
  asio::io_context ioc;
  auto state = std::make_shared<MockState>();
  auto first = start_mock_server(ioc.get_executor(), 0, state, {});
  ASSERT_TRUE(first);
  auto second = start_mock_server(ioc.get_executor(), 0, state, {});
  ASSERT_TRUE(second);
  EXPECT_TRUE(port_is_free(*first));  // the replaced server's listener is closed at once
  ioc.poll();                         // the first loop runs to its end
  // The first loop ends after the second server has taken the slot. It must clear the slot only if
  // the slot is still its own; otherwise the second server would run with nothing left to stop it
  // by.
  const auto [running, slot_port] =
      state->server_slot.read([](const ServerSlot& s) { return std::pair(s.stop.has_value(), s.port); });
  EXPECT_TRUE(running);
  EXPECT_EQ(slot_port, *second);
  stop_server(state->server_slot);
  ioc.poll();
}

TEST(MockServer, ABindFailureIsAServerErrorNamingThePort) {
  std::uint16_t taken = 0;
  const int fd = harbinet::testing::listen_on_loopback(1, taken);
  ASSERT_NE(taken, 0);

  asio::io_context ioc;
  auto state = std::make_shared<MockState>();
  auto started = start_mock_server(ioc.get_executor(), taken, state, {});
  ::close(fd);
  ASSERT_FALSE(started);
  // The whole error is compared, so the address, the port and the system's text for the failure
  // are all part of what callers may rely on.
  EXPECT_EQ(started.error(), AppError::server("mock bind 127.0.0.1:" + std::to_string(taken) +
                                              " failed: Address already in use"));
  // A failed start must leave the slot empty, or the status would report a server that never
  // listened.
  EXPECT_FALSE(slot_running(*state));
}

}  // namespace
}  // namespace harbinet
