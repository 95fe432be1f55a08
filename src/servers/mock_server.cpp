#include "src/servers/mock_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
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

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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

}  // namespace

// ---- the request and the replies -----------------------------------------------

MockRequest parse_mock_request(std::string_view bytes) {
  const std::string text = to_valid_utf8(bytes);
  std::string_view line = text;
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::vector<std::string_view> tokens = split_words(line, 2);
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

// ---- the server --------------------------------------------------------------------

namespace {

AppResult<std::uint16_t> serve_mock(std::uint16_t port, const std::vector<asio::any_io_executor>& executors,
                                    std::size_t loops_per_copy, const std::shared_ptr<MockState>& state,
                                    MockHitEmitter emit, ServerLimits limits) {
  auto bound = bind_loopback_listener(port, "mock", executors);
  if (!bound) return unexpected(std::move(bound).error());
  std::shared_ptr<LoopbackListener> listener = std::move(bound).value();
  const std::uint16_t listening = listener->port();
  // The rule list, shared with every connection; it keeps the state alive.
  std::shared_ptr<MockRules> rules(state, &state->rules);
  std::shared_ptr<ServedConnections> connections = listener->connections();
  serve_loopback(std::move(listener), std::shared_ptr<Locked<ServerSlot>>(state, &state->server_slot),
                 loops_per_copy, limits.max_connections,
                 [rules = std::move(rules), emit = std::move(emit), connections = std::move(connections),
                  head_timeout = limits.head_timeout](tcp::socket socket) {
                   return handle_mock_connection(std::move(socket), rules, emit, connections, head_timeout);
                 });
  return listening;
}

}  // namespace

AppResult<std::uint16_t> start_mock_server(std::uint16_t port, const std::shared_ptr<MockState>& state,
                                           MockHitEmitter emit, ServerLimits limits) {
  return serve_mock(port, ServerIoThreads::instance().executors(), kMockAcceptsPerCopy, state, std::move(emit),
                    limits);
}

AppResult<std::uint16_t> start_mock_server(const asio::any_io_executor& caller_ex, std::uint16_t port,
                                           const std::shared_ptr<MockState>& state, MockHitEmitter emit,
                                           ServerLimits limits) {
  return serve_mock(port, {pool_executor(caller_ex)}, kMockConcurrentAccepts, state, std::move(emit), limits);
}

// GCC 12 mistakes the coroutine frame's own operator delete, once inlined
// here, for a mismatch with its operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> handle_mock_connection(tcp::socket socket, std::shared_ptr<MockRules> rules,
                                             MockHitEmitter emit, std::shared_ptr<ServedConnections> connections,
                                             std::chrono::milliseconds head_timeout) {
  using Clock = SocketWatchdog::Clock;
  // Leaves the server's set when the task ends, before the socket closes.
  ConnectionTicket ticket;
  if (connections) {
    ticket = connections->admit(socket);
    if (!ticket) co_return;  // stopped since the accept
  }
  const asio::any_io_executor ex = socket.get_executor();
  // Bounds every wait on the client; armed only when one begins.
  auto watchdog = std::make_shared<SocketWatchdog>(ex, socket.native_handle());

  // The whole head, however it is split into reads. The request has often
  // come with the connection: it is taken without a round through the
  // scheduler when it is there. A client too slow is closed unanswered.
  SysError mode_ec;
  socket.non_blocking(true, mode_ec);
  SocketClientIo io(socket, watchdog.get());
  auto reading = read_request_head(
      io, HeadReadLimits{std::chrono::milliseconds(kMockReadTimeoutMs), head_timeout, HeadEnding::Lenient});
  HeadReadOutcome got = co_await std::move(reading);
  if (got.kind == HeadReadOutcome::Kind::Close) {  // silent or slow client, error or end of stream
    watchdog->disarm();
    co_return;
  }

  const MockRequest request = parse_mock_request(got.head);
  std::optional<MockRule> hit;
  if (got.kind == HeadReadOutcome::Kind::Head) {
    try {
      hit = take_mock_hit(*rules, request);
    } catch (...) {
      watchdog->disarm();
      co_return;  // the rule list cannot be had: no reply
    }
  }

  std::string head;
  std::string_view body;
  if (got.kind == HeadReadOutcome::Kind::TooLarge) {
    head = plain_reply(400, "Bad Request", kHeadTooLargeText);
  } else if (hit) {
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
  std::array<char, 8192> scratch;
  auto closing = close_lingering(socket, *watchdog, std::span<char>(scratch.data(), scratch.size()), kMockDrainLimit,
                                 std::chrono::milliseconds(kMockDrainTimeoutMs));
  co_await std::move(closing);
}
#pragma GCC diagnostic pop

}  // namespace harbinet
