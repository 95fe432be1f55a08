#pragma once
// The mock server: a small HTTP server on 127.0.0.1 that answers from the
// shared rule list of MockState. Each connection gets one request head,
// read to its end, and one reply: the first enabled rule whose path and
// method fit answers (its hit count is raised and a MockHit is emitted), an
// OPTIONS request that no rule answers gets a fixed permissive CORS
// preflight reply, anything else a JSON 404. Rule changes take effect with
// the next request.
//
//   auto port = start_mock_server(9099, mock_state, emitter);
//   ...                                   // serving on the servers' I/O threads
//   stop_server(mock_state->server_slot); // listener closed on return, and
//                                         // the open connections with it
//
// The head is read by the capture proxy's head reader (read_request_head,
// with its size limit and the whole head's time limit; an empty line ended
// by a bare LF ends it too), and the request line by our own small parser
// (parse_mock_request): method and target are the first two white-space
// separated tokens of the first line, whatever else the head holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/runtime/locked.h"
#include "src/servers/loopback_listener.h"
#include "src/servers/served_connections.h"
#include "src/servers/tool_state.h"
#include "src/runtime/watch.h"

namespace harbinet {

// Sends one MockHit as the global event "harbinet://mock-hit". Must not
// throw; the server drops whatever it would report.
using MockHitEmitter = std::function<void(const MockHit&)>;

// The shared rule list, as the server and its connections hold it.
using MockRules = Locked<std::vector<MockRule>>;

inline constexpr std::uint64_t kMockMaxDelayMs = 30000;
inline constexpr std::uint64_t kMockReadTimeoutMs = 5000;  // each read of the head
// After the reply the sending side is shut and whatever the client still
// sends is read and dropped, at most this much for at most this long, so
// that closing with unread input does not reset the reply away. (This is
// the only reading past the head; what it reads is never looked at.)
inline constexpr std::size_t kMockDrainLimit = 64 * 1024;
inline constexpr std::uint64_t kMockDrainTimeoutMs = 1000;
// Accepts kept waiting at once on the listener (on a shared pool), and on
// each copy of it (on the servers' I/O threads). With one, every connection
// waits for the loop's round trip through the scheduler; with several,
// connections that arrive together are taken together.
inline constexpr std::size_t kMockConcurrentAccepts = 16;
inline constexpr std::size_t kMockAcceptsPerCopy = 4;

// ---- the request and the replies (no I/O) ----------------------------------

struct MockRequest {
  std::string method;  // ASCII upper case; "GET" when the line has no token
  std::string target;  // "/" when the line has no second token
  std::string path;    // the target up to its first '?'
  bool preflight = false;  // method is exactly "OPTIONS"
};

// Reads the request head: decoded as UTF-8 (ill-formed sequences
// replaced), the first line up to the first LF (a CR before it dropped),
// split at runs of Unicode white space.
MockRequest parse_mock_request(std::string_view bytes);

// With matchPrefix, the path begins with the rule's path (byte comparison;
// an empty rule path fits every path); otherwise the two are equal.
bool rule_matches_path(const MockRule& rule, std::string_view path);

// Whether the rule's method answers the request: "ANY" or the request's own
// method (ASCII case ignored) for everything but OPTIONS, which only a rule
// whose method is "OPTIONS" answers.
bool rule_matches_method(const MockRule& rule, const MockRequest& request);

// Under the rule lock: the first enabled rule that fits has its hitCount
// raised by one (saturating) and a copy of it, new count included, is
// answered. None fits: nullopt. The lock is held for nothing else.
std::optional<MockRule> take_mock_hit(MockRules& rules, const MockRequest& request);

// The reason phrase of a matched reply (200, 3xx and every status not in
// the table give "OK").
std::string_view mock_reason_phrase(std::uint16_t status);

// The head of a matched reply, up to and including the empty line.
std::string mock_reply_head(const MockRule& rule);

// The fixed 204 reply to an unanswered OPTIONS request (225 bytes).
std::string_view mock_preflight_reply();

// The whole 404 reply for a request that no rule answered.
std::string mock_not_found_reply(const MockRequest& request);

// ---- the server --------------------------------------------------------------

// The mock server's listener (the one both servers use).
using MockListener = LoopbackListener;

// Binds 127.0.0.1:`port` with one copy of the socket per I/O thread of the
// servers (ServerIoThreads) and, on success, serves it (serve_loopback,
// kMockAcceptsPerCopy accept loops on each copy; a connection stays on the
// thread that accepted it) and puts its stop signal, port and listener into
// state->server_slot (a server still held there is stopped). Every accepted
// connection becomes its own handle_mock_connection task. Answers the
// listening port (the requested one if it cannot be read), or SERVER_ERROR
// "mock bind 127.0.0.1:{} failed: {}". Does not stop a running server
// first; the caller does that.
AppResult<std::uint16_t> start_mock_server(std::uint16_t port, const std::shared_ptr<MockState>& state,
                                           MockHitEmitter emit, ServerLimits limits = {});
// The same on `ex`'s pool instead (never on a strand of it), one socket with
// kMockConcurrentAccepts accept loops.
AppResult<std::uint16_t> start_mock_server(const boost::asio::any_io_executor& ex, std::uint16_t port,
                                           const std::shared_ptr<MockState>& state, MockHitEmitter emit,
                                           ServerLimits limits = {});

// One connection: the request head (each read within 5 seconds, the whole
// head within `head_timeout`, at most kProxyHeadLimit bytes), one reply
// (matched after its delay, preflight or 404; a head too large gets the
// proxy's 400; given up when the client does not take it within 30 seconds),
// then a graceful close. Nothing is answered to a silent or too slow client,
// a read error, the end of the stream before the head is whole, a rule list
// that cannot be locked, or once the server has been stopped
// (`connections`, the server's set; none: not tracked).
boost::asio::awaitable<void> handle_mock_connection(boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<MockRules> rules, MockHitEmitter emit,
                                                    std::shared_ptr<ServedConnections> connections = nullptr,
                                                    std::chrono::milliseconds head_timeout = kRequestHeadTimeout);

}  // namespace harbinet
