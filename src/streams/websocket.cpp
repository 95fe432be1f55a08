/*
 * Opens a WebSocket connection and runs it as a session of two coroutines: one turns incoming
 * messages into frames, the other takes orders from a channel and writes them. ws_connect checks
 * the URL and headers, creates the session on a new strand, and has open_session connect it,
 * register its order sender and start run_session. Later calls find that sender in the registry
 * and just queue an order. The coroutines share the session's flags without a lock because both
 * run on its strand; when one ends, it makes the other end too.
 */
#include "src/streams/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "model/text.h"
#include "model/uuid.h"
#include "src/http/prepared_request.h"
#include "src/http/reason_phrase.h"
#include "src/runtime/unbounded_channel.h"
#include "src/streams/ws_order.h"
#include "src/url/url.h"

namespace harbinet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using SysError = boost::system::error_code;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kProtocol = "ws";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using SecureWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

AppError invalid_url(std::string_view why) { return AppError::invalid_url("invalid WebSocket URL: " + std::string(why)); }
AppError connect_failed(std::string_view why) {
  return AppError::stream("WebSocket connect failed: " + std::string(why));
}

template <class Ws>
struct WsSession {
  // The extra arguments build the stream: the strand alone for a plain one, the strand and the TLS
  // context for a secure one. tls is declared before ws and so is destroyed after it.
  template <class... Args>
  WsSession(std::shared_ptr<ssl::context> tls_context, Args&&... args)
      : tls(std::move(tls_context)), ws(std::forward<Args>(args)...) {}

  std::shared_ptr<ssl::context> tls;  // outlives the stream built on it
  Ws ws;
  std::string id;
  FrameSink sink;
  std::shared_ptr<WsSessionRegistry> sessions;
  // Empty until the opening handshake has succeeded. open_session fills it before starting
  // run_session, so both loops use it without a check.
  std::optional<UnboundedReceiver<WsOrder>> orders;
  bool closing = false;     // a close of ours is under way, or a write failed
  bool read_ended = false;  // the reading side is done
};

template <class Ws>
void send_frame(const WsSession<Ws>& s, std::string_view direction, std::string event_type, std::string payload) {
  deliver_frame(s.sink, make_stream_frame(s.id, kProtocol, direction, std::move(event_type), std::move(payload)));
}

template <class Ws>
void close_socket(WsSession<Ws>& s) {
  beast::get_lowest_layer(s.ws).close();
}

// Messages from the server, until its close, the end of the stream, a read
// error or a close of ours.
template <class Ws>
asio::awaitable<void> read_messages(std::shared_ptr<WsSession<Ws>> s) {
  beast::flat_buffer buffer;
  for (;;) {
    // async_read appends to the buffer; without this, the previous message would be delivered
    // again in front of the next.
    buffer.clear();
    auto read = co_await s->ws.async_read(buffer, kTuple);
    const SysError ec = std::get<0>(read);
    // Tested before the error code: when our own close or a failed write cuts the connection, this
    // read fails too, and that must not become an error frame.
    if (s->closing) break;  // what still arrives belongs to the closing
    if (ec == websocket::error::closed) break;
    if (ec) {
      send_frame(*s, "sys", "error", ec.message());
      break;
    }
    if (s->ws.got_text()) {
      send_frame(*s, "in", "text", beast::buffers_to_string(buffer.data()));
    } else {
      send_frame(*s, "in", "binary", "<" + std::to_string(buffer.size()) + " bytes binary frame>");
    }
  }
  // Set before the channel is closed: follow_orders wakes without an order, and lacking the flag
  // it would take that for the last sender gone and start a close on an ended connection.
  s->read_ended = true;
  s->orders->close();  // wakes the order side
}

// A close frame without code or reason. The peer's answer and the TLS
// shutdown get kWsCloseGrace; then the connection is cut.
template <class Ws>
asio::awaitable<void> close_bounded(std::shared_ptr<WsSession<Ws>> s) {
  asio::steady_timer grace(s->ws.get_executor());
  grace.expires_after(kWsCloseGrace);
  // The weak pointer keeps a pending wait from holding the session alive. On expiry the socket is
  // cut, which makes the async_close below complete with an error, so this coroutine resumes even
  // if the peer does not answer. The timer uses the stream's executor, so this handler runs on the
  // strand.
  grace.async_wait([weak = std::weak_ptr<WsSession<Ws>>(s)](const SysError& ec) {
    if (ec) return;
    if (auto session = weak.lock()) close_socket(*session);
  });
  auto closed = co_await s->ws.async_close(websocket::close_code::none, kTuple);
  (void)closed;  // the outcome does not matter
  grace.cancel();
}

// Orders from the registry's side, until a close, the last sender gone, a
// failed write or the end of the reading side.
template <class Ws>
asio::awaitable<void> follow_orders(std::shared_ptr<WsSession<Ws>> s) {
  for (;;) {
    std::optional<WsOrder> order = co_await s->orders->recv();
    if (s->read_ended) break;
    if (!order || order->kind == WsOrder::Kind::Close) {
      // Raised before the close suspends, so that read_messages already sees it if it resumes
      // while the close is under way.
      s->closing = true;
      co_await close_bounded(s);
      break;
    }
    // The text stays in this coroutine's frame while the write is pending, and awaiting it here
    // keeps writes from overlapping, which Beast does not allow.
    auto written = co_await s->ws.async_write(asio::buffer(order->text), kTuple);
    if (std::get<0>(written)) {
      s->closing = true;  // silently: only "disconnected" follows
      break;
    }
    send_frame(*s, "out", "text", std::move(order->text));
  }
  // A read still waiting ends with the connection.
  if (!s->read_ended) close_socket(*s);
}

template <class Ws>
asio::awaitable<void> run_session(std::shared_ptr<WsSession<Ws>> s) {
  try {
    // Runs both loops at once and resumes when both are done; if one throws, the other is
    // cancelled.
    auto both = read_messages(s) && follow_orders(s);
    co_await std::move(both);
  } catch (...) {
    // Only the end below is left to do.
  }
  close_socket(*s);
  // The id goes before "disconnected" is sent, so a sink reacting to that frame no longer finds
  // the session. After ws_disconnect_session it is already gone.
  try {
    (void)s->sessions->remove(s->id);
  } catch (...) {
  }
  send_frame(*s, "sys", "disconnected", std::string(kWsClosedText));
}

// Certificate checks for one connection: the name (or address) of the URL's
// host, and SNI for names.
bool expect_peer_name(SSL* ssl, const std::string& host) {
  // An IP address is checked against the certificate's address entries and returns before SNI,
  // which carries names only. An IPv6 host must come without brackets, as ws_target leaves it, to
  // parse here.
  SysError not_ip;
  (void)asio::ip::make_address(host, not_ip);
  if (!not_ip) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

std::string tls_error_text(SSL* ssl, const SysError& ec) {
  std::string text = ec.message();
  // A rejected certificate surfaces as a general handshake error, so the verify result adds the
  // cause in parentheses. For other failures it is X509_V_OK and nothing is added.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    text += " (";
    text += X509_verify_cert_error_string(verify);
    text += ')';
  }
  return text;
}

Result<std::shared_ptr<ssl::context>, std::string> make_tls_context() {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SysError ec;
    ctx->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    if (ec) return unexpected("cannot load the trusted certificates: " + ec.message());
    ctx->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    return ctx;
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

std::string handshake_error_text(const SysError& ec, const websocket::response_type& res) {
  std::string text = ec.message();
  // Only a declined upgrade has an HTTP status to report: a 403 adds " (HTTP 403", the reason
  // phrase if there is one, and ")".
  if (ec == websocket::error::upgrade_declined && res.result_int() != 0) {
    const auto status = static_cast<std::uint16_t>(res.result_int());
    text += " (HTTP " + std::to_string(status);
    const std::string_view reason = reason_phrase(status);
    if (!reason.empty()) {
      text += ' ';
      text += reason;
    }
    text += ')';
  }
  return text;
}

// Connects, registers and starts the session; runs on the session's strand.
// The answer is optional only because co_spawn needs a default value.
template <class Ws>
asio::awaitable<std::optional<AppResult<std::string>>> open_session(std::shared_ptr<WsSession<Ws>> s,
                                                                    WsTarget target, std::vector<WsHeader> headers,
                                                                    std::string url_as_given) {
  using Answer = std::optional<AppResult<std::string>>;
  const auto executor = co_await asio::this_coro::executor;
  auto& tcp_layer = beast::get_lowest_layer(s->ws);

  tcp::resolver resolver(executor);
  auto resolved = co_await resolver.async_resolve(target.host, target.port, kTuple);
  if (std::get<0>(resolved)) co_return Answer(unexpected(connect_failed(std::get<0>(resolved).message())));

  // Set once and not renewed, so the steps share it: of the 30 seconds, a TCP connect that takes
  // 10 leaves 20 for TLS and the opening handshake.
  tcp_layer.expires_after(kWsConnectTimeout);
  auto connected = co_await tcp_layer.async_connect(std::get<1>(resolved), kTuple);
  if (std::get<0>(connected)) co_return Answer(unexpected(connect_failed(std::get<0>(connected).message())));

  if constexpr (std::is_same_v<Ws, SecureWs>) {
    SSL* native = s->ws.next_layer().native_handle();
    if (!expect_peer_name(native, target.host)) {
      co_return Answer(unexpected(connect_failed("cannot set the expected certificate name")));
    }
    auto shaken = co_await s->ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (std::get<0>(shaken)) co_return Answer(unexpected(connect_failed(tls_error_text(native, std::get<0>(shaken)))));
  }

  s->ws.set_option(websocket::stream_base::decorator([fields = std::move(headers)](websocket::request_type& req) {
    for (const auto& f : fields) req.set(f.name, f.value);
  }));
  websocket::response_type response;
  auto upgraded = co_await s->ws.async_handshake(response, target.host_header, target.target, kTuple);
  if (std::get<0>(upgraded)) {
    co_return Answer(unexpected(connect_failed(handshake_error_text(std::get<0>(upgraded), response))));
  }
  // Otherwise the connect limit would still apply to the session's reads and writes and end it
  // after 30 seconds.
  tcp_layer.expires_never();
  s->ws.auto_fragment(false);
  s->ws.text(true);

  s->id = new_uuid_v4();
  {
    auto channel = make_unbounded_channel<WsOrder>();
    s->orders.emplace(std::move(channel.second));
    try {
      s->sessions->insert(s->id, std::move(channel.first));
    } catch (...) {
      // Not registered: the sender is gone with the failed insert, so the
      // task closes at once.
    }
  }
  // The id is registered by now, so a sink may send as soon as it sees this frame; the order waits
  // in the channel. run_session starts afterwards, so no message frame can precede "connected".
  send_frame(*s, "sys", "connected", "Connected to " + url_as_given);
  asio::co_spawn(executor, run_session(s), asio::detached);
  co_return Answer(s->id);
}

template <class Ws>
asio::awaitable<AppResult<std::string>> connect_on_strand(std::shared_ptr<WsSession<Ws>> s, WsTarget target,
                                                          std::vector<WsHeader> headers, std::string url) {
  auto strand = s->ws.get_executor();
  auto opening = asio::co_spawn(strand, open_session(std::move(s), std::move(target), std::move(headers), std::move(url)),
                                asio::use_awaitable);
  std::optional<AppResult<std::string>> answer = co_await std::move(opening);
  if (!answer) co_return unexpected(connect_failed("connection attempt ended without an answer"));
  co_return std::move(*answer);
}

}  // namespace

AppResult<WsTarget> ws_target(std::string_view url_text) {
  auto parsed = url::parse(trim(url_text));
  if (!parsed) return unexpected(invalid_url(parsed.error().message()));
  const url::Url& u = parsed.value();
  // Tested before the scheme: a URL with no host is invalid whatever its scheme, while a wrong
  // scheme alone counts as a connect failure.
  if (!u.host || u.host->text.empty()) return unexpected(invalid_url("URL has no host"));
  if (u.scheme != "ws" && u.scheme != "wss") return unexpected(connect_failed("URL scheme not supported"));

  WsTarget t;
  t.secure = u.scheme == "wss";
  t.host = u.host->text;
  // "[::1]" has 5 characters, so the 3 after the first are kept: "::1", the form that
  // expect_peer_name can parse.
  if (u.host->kind == url::HostKind::IPv6 && t.host.size() >= 2) t.host = t.host.substr(1, t.host.size() - 2);
  t.port = u.port ? std::to_string(*u.port) : std::string(t.secure ? "443" : "80");
  t.host_header = u.host_port();
  t.target = u.path.empty() ? "/" : u.path;
  if (u.query) t.target += "?" + *u.query;
  return t;
}

std::vector<WsHeader> ws_handshake_headers(const std::vector<KeyValueItem>& items) {
  std::vector<WsHeader> out;
  for (const auto& item : items) {
    if (!item.enabled) continue;
    const std::string_view name = trim(item.key);
    if (name.empty()) continue;
    // A bad name or value drops just this item, without an error; connecting goes on with the
    // rest.
    if (!is_valid_header_name(name) || !is_valid_header_value(item.value)) continue;
    out.push_back({std::string(name), item.value});
  }
  return out;
}

asio::awaitable<AppResult<std::string>> ws_connect(std::string url, std::vector<KeyValueItem> headers,
                                                  FrameSink on_frame, std::shared_ptr<WsSessionRegistry> sessions) {
  auto target = ws_target(url);
  if (!target) co_return unexpected(std::move(target).error());
  std::vector<WsHeader> fields = ws_handshake_headers(headers);
  const auto executor = co_await asio::this_coro::executor;
  // One strand per session, so its handlers do not overlap even when the executor runs on several
  // threads.
  const asio::any_io_executor strand = asio::make_strand(executor);

  if (target->secure) {
    auto tls = make_tls_context();
    if (!tls) co_return unexpected(connect_failed(tls.error()));
    ssl::context& ctx = *tls.value();
    auto s = std::make_shared<WsSession<SecureWs>>(tls.value(), strand, ctx);
    s->sink = std::move(on_frame);
    s->sessions = std::move(sessions);
    auto opening = connect_on_strand(std::move(s), std::move(target.value()), std::move(fields), std::move(url));
    AppResult<std::string> answer = co_await std::move(opening);
    co_return answer;
  }
  auto s = std::make_shared<WsSession<PlainWs>>(nullptr, strand);
  s->sink = std::move(on_frame);
  s->sessions = std::move(sessions);
  auto opening = connect_on_strand(std::move(s), std::move(target.value()), std::move(fields), std::move(url));
  AppResult<std::string> answer = co_await std::move(opening);
  co_return answer;
}

AppResult<Unit> ws_send_text(WsSessionRegistry& sessions, std::string_view session_id, std::string payload) {
  try {
    return sessions.with([&](WsSessionRegistry::Map& m) -> AppResult<Unit> {
      auto it = m.find(session_id);
      if (it == m.end()) return unexpected(AppError::stream(std::string(kWsNotFoundText)));
      // send fails once the receiver is closed. read_messages closes it before run_session removes
      // the id, so an ending session can still be found here. Success means queued, not written: a
      // later write failure shows only as the session's end.
      if (!it->second.send(WsOrder::send_text(std::move(payload)))) {
        return unexpected(AppError::stream(std::string(kWsAlreadyClosedText)));
      }
      return Unit{};
    });
  } catch (...) {
    return unexpected(AppError::stream(std::string(kLockPoisonedText)));
  }
}

void ws_disconnect_session(WsSessionRegistry& sessions, std::string_view session_id) noexcept {
  try {
    // Removed first, so later calls to ws_send_text answer "not found". If sending the close
    // throws, the sender is destroyed all the same, and follow_orders treats the last sender gone
    // as a close.
    auto sender = sessions.remove(session_id);
    if (sender) (void)sender->send(WsOrder::close());
  } catch (...) {
  }
}

}  // namespace harbinet
