// CONNECT tunnels through the capture proxy, and the plain-text replies
// that every phase of a proxy connection writes.
#include <array>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

#include "model/text.h"
#include "model/uuid.h"
#include "model/headers.h"
#include "src/servers/proxy.h"
#include "src/servers/proxy_internal.h"

namespace harbinet {

namespace asio = boost::asio;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using proxy_detail::kTuple;

// ---- header text and plain-text replies ------------------------------------------------

std::string sanitise_header_value(std::string_view value) {
  // Dropping CR, LF and NUL keeps the value on one header line: "a\r\nb" comes out as "ab". Other
  // bytes pass unchanged, so the result is never longer than the input and the reserve is enough.
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\0' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

// A colon goes too, since it would end the name early. The trim comes after the removal, so that
// spaces next to a removed character at either end are cut as well: " X-A :" gives "X-A". The
// result may be empty.
std::string sanitise_header_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c != '\0' && c != '\r' && c != '\n' && c != ':') out += c;
  }
  return std::string(trim(out));
}

// The reason stands in the status line and is sanitised. The text follows the blank line and is
// sent as it is, with Content-Length counting its bytes rather than its characters.
std::string plain_reply(std::uint16_t status, std::string_view reason, std::string_view text) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += sanitise_header_value(reason);
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(text.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

asio::awaitable<void> write_plain_reply(tcp::socket& socket, std::uint16_t status, std::string_view reason,
                                        std::string_view text) {
  // asio::buffer only points at the bytes, so the reply is a named local of the coroutine and
  // lives until the write has ended. A failed write is not reported to the caller.
  const std::string reply = plain_reply(status, reason, text);
  auto writing = proxy_detail::write_all(socket, asio::buffer(reply), kProxyWriteTimeout);
  (void)co_await std::move(writing);
}

// ---- the target --------------------------------------------------------------------------

std::optional<HostPort> parse_host_port(std::string_view target) {
  const std::string_view text = trim(target);
  if (text.empty()) return std::nullopt;
  // Walks code points instead of bytes, so that Unicode spaces and the control characters 127 to
  // 159 are found in multi-byte text. next_code_point moves pos forward.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    if (is_unicode_space(cp) || cp < 32 || (cp >= 127 && cp <= 159)) return std::nullopt;
    if (cp == '/' || cp == '?' || cp == '@' || cp == '\\') return std::nullopt;
  }
  std::string_view host;
  std::string_view port_text;
  // An IPv6 address comes in brackets: for "[::1]:443" rest is "::1]:443", close is 3, the host
  // "::1" and the port text "443". The brackets are left out because make_address reads the bare
  // address.
  if (text.front() == '[') {
    const std::string_view rest = text.substr(1);
    const std::size_t close = rest.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close);
    port_text = rest.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    // A second colon without brackets is refused, because in "::1:443" the port cannot be told
    // from the address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
    port_text = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  const auto port = proxy_detail::parse_unsigned(port_text, 10);
  // The range is checked on the 64-bit value, before the cast: 65536 would otherwise be narrowed
  // to port 0.
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<std::uint16_t>(*port)};
}

// ---- entries ----------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Describes a tunnel that was opened and has ended, hence the fixed status 200; recording the
// entry is left to the caller. With tx 10 and rx 20 the header reads "tx=10B, rx=20B" and
// sizeBytes is 30.
ProxyEntry tunnel_entry(std::string_view target, std::uint64_t duration_ms, std::vector<KeyValueItem> headers,
                        std::uint64_t tx, std::uint64_t rx) {
  ProxyEntry entry;
  entry.id = new_uuid_v4();
  entry.timestampMs = now_ms();
  entry.method = "CONNECT";
  entry.url = std::string(target);
  entry.status = 200;
  entry.durationMs = duration_ms;
  entry.requestHeaders = std::move(headers);
  entry.responseHeaders = {KeyValueItem{
      "X-Tunnel-Bytes", "tx=" + std::to_string(tx) + "B, rx=" + std::to_string(rx) + "B", true}};
  entry.requestBodyPreview = "";
  entry.responseBodyPreview = "HTTPS CONNECT tunnel to " + std::string(target) + " (tx " + std::to_string(tx) +
                              " B, rx " + std::to_string(rx) + " B)";
  entry.sizeBytes = proxy_detail::saturating_add(tx, rx);
  return entry;
}

// Records a tunnel that did not open. The message the client was sent stands as the response body,
// and the size is 0 because nothing was relayed.
void record_tunnel_entry(const ProxyContext& context, std::string_view target, std::uint16_t status,
                         Clock::time_point started, std::vector<KeyValueItem> headers, std::string_view message) {
  ProxyEntry entry;
  entry.id = new_uuid_v4();
  entry.timestampMs = now_ms();
  entry.method = "CONNECT";
  entry.url = std::string(target);
  entry.status = status;
  entry.durationMs = whole_ms_since(started);
  entry.requestHeaders = std::move(headers);
  entry.requestBodyPreview = "";
  entry.responseBodyPreview = std::string(message);
  entry.sizeBytes = 0;
  record_proxy_entry(context, std::move(entry));
}

// ---- the relay -------------------------------------------------------------------------------------

namespace {

// Shared by the two pumps of one relay. It refers to sockets it does not own, so both must outlive
// the relay.
struct RelayState {
  tcp::socket& client;
  tcp::socket& upstream;
  RelayCounts counts;
  bool ended = false;  // a direction failed: the other stops too

  // Cancelling both sockets completes whatever read or write the other pump is waiting on. That
  // pump then finds ended set and stops without calling fail() itself.
  void fail() {
    counts.failed = true;
    ended = true;
    ErrorCode ec;
    client.cancel(ec);
    upstream.cancel(ec);
  }
};

// Copies one direction until the end of the stream or a failure. The next read starts only after
// the last chunk is written in full, so a slow receiver holds back its sender and one buffer is
// enough.
asio::awaitable<void> pump(RelayState& state, tcp::socket& from, tcp::socket& to, std::uint64_t& count) {
  std::array<char, kProxyRelayBufferSize> buffer{};
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    // Checked before read_ec: after fail() the cancelled read reports an error that is not this
    // direction's own.
    if (state.ended) co_return;
    // The end of one direction is passed on as a half-close and is no failure. The opposite pump
    // goes on, so a peer that has finished sending can still receive the rest.
    if (read_ec == asio::error::eof) {
      ErrorCode ec;
      to.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (read_ec) {
      state.fail();
      co_return;
    }
    auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
    // Counted before the error check, so that the bytes of a partly completed write are included.
    count = proxy_detail::saturating_add(count, written);
    if (state.ended) co_return;
    if (write_ec) {
      state.fail();
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<RelayCounts> relay_streams(tcp::socket& client, tcp::socket& upstream) {
  using namespace asio::experimental::awaitable_operators;
  RelayState state{client, upstream, {}, false};
  // The && waits for both pumps, so state, which they hold by reference, stays in this frame until
  // neither uses it. tx counts client to upstream, rx the way back.
  auto relaying = pump(state, client, upstream, state.counts.tx) && pump(state, upstream, client, state.counts.rx);
  co_await std::move(relaying);
  co_return state.counts;
}

// ---- opening the upstream connection ---------------------------------------------------------

namespace {

// One connect attempt, run on its own so that a name lookup that hangs
// cannot hold the tunnel past its time-out: the tunnel stops waiting and
// the attempt finds itself abandoned when the lookup returns.
struct UpstreamOpen {
  // done serves as an event rather than a clock: it is set to the farthest time so that it does
  // not expire before finish() moves it.
  explicit UpstreamOpen(const asio::any_io_executor& ex) : socket(ex), resolver(ex), done(ex) {
    done.expires_at(Clock::time_point::max());
  }
  tcp::socket socket;
  tcp::resolver resolver;
  asio::steady_timer done;  // made to expire when the attempt has finished
  ErrorCode ec;
  bool finished = false;
  bool abandoned = false;

  // The result is stored before the timer is moved, since the waiting tunnel reads it on waking.
  // The new expiry cancels a pending wait, and a wait begun later completes at once.
  void finish(ErrorCode e) {
    ec = e;
    finished = true;
    done.expires_at(Clock::time_point::min());
  }
};

// The shared pointer and the target are taken by value, because this coroutine may run on after
// the tunnel that started it has ended.
asio::awaitable<void> open_upstream(std::shared_ptr<UpstreamOpen> st, HostPort target) {
  ErrorCode ec;
  std::vector<tcp::endpoint> endpoints;
  // An error here only means that the host is not a literal address and has to be looked up.
  const auto address = asio::ip::make_address(target.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, target.port);
  } else {
    auto resolving = st->resolver.async_resolve(target.host, std::to_string(target.port),
                                                tcp::resolver::numeric_service, kTuple);
    auto [resolve_ec, results] = co_await std::move(resolving);
    // The tunnel has closed the socket by then; going on to async_connect would open it again for
    // nobody.
    if (st->abandoned) co_return;
    if (resolve_ec) {
      st->finish(resolve_ec);
      co_return;
    }
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  // Tries the endpoints in turn until one accepts, so connect_ec is set only when none did.
  auto connecting = asio::async_connect(st->socket, endpoints, kTuple);
  auto [connect_ec, endpoint] = co_await std::move(connecting);
  (void)endpoint;
  if (st->abandoned) co_return;
  st->finish(connect_ec);
}

}  // namespace

// ---- the tunnel ------------------------------------------------------------------------------------

asio::awaitable<void> tunnel_proxy_request(tcp::socket& client, const ProxyContext& context, ProxyRequest request,
                                           ConnectionTicket& ticket) {
  using namespace asio::experimental::awaitable_operators;
  // Every reply begins with ticket.begin_reply(): once the proxy has been
  // stopped the tunnel ends there, unanswered and unrecorded.
  const std::optional<HostPort> target = parse_host_port(request.target);
  if (!target) {
    if (!ticket.begin_reply()) co_return;
    auto writing = write_plain_reply(client, 400, "Bad Request", kInvalidConnectTargetText);
    co_await std::move(writing);
    co_return;
  }
  // Tested before any connection is made: a tunnel to the proxy's own port would come back in as
  // another request.
  if (names_this_proxy(target->host, target->port, context.listen_port)) {
    if (!ticket.begin_reply()) co_return;
    auto writing = write_plain_reply(client, 508, "Loop Detected", kLoopDetectedText);
    co_await std::move(writing);
    co_return;
  }
  // Exclusion affects only the recording; the tunnel to an excluded host is carried like any
  // other.
  const bool excluded = is_host_excluded(context, target->host);
  std::vector<KeyValueItem> headers = collect_captured_headers(request.headers);
  const Clock::time_point started = Clock::now();

  const auto ex = co_await asio::this_coro::executor;
  auto attempt = std::make_shared<UpstreamOpen>(ex);
  // Detached, so that ending the wait does not mean waiting for the attempt itself; the two share
  // only the UpstreamOpen record.
  asio::co_spawn(ex, open_upstream(attempt, *target), asio::detached);
  asio::steady_timer deadline(ex);
  deadline.expires_after(kProxyConnectTimeout);
  if (!attempt->finished) {
    auto waiting = attempt->done.async_wait(kTuple) || deadline.async_wait(kTuple);
    (void)co_await std::move(waiting);
  }

  // Decided by the flag and not by which timer fired, so an attempt that finishes just at the
  // deadline still counts.
  if (!attempt->finished) {
    // Set before the cancel and the close, so that the attempt, when it resumes with their errors,
    // leaves without reporting a result.
    attempt->abandoned = true;
    attempt->resolver.cancel();
    ErrorCode ec;
    attempt->socket.close(ec);
    if (!ticket.begin_reply()) co_return;
    auto writing = write_plain_reply(client, 504, "Gateway Timeout", kConnectTimeoutText);
    co_await std::move(writing);
    if (!excluded) record_tunnel_entry(context, request.target, 504, started, std::move(headers), kConnectTimeoutText);
    co_return;
  }
  if (attempt->ec) {
    if (!ticket.begin_reply()) co_return;
    const std::string message = std::string(kConnectErrorPrefix) + attempt->ec.message();
    auto writing = write_plain_reply(client, 502, "Bad Gateway", message);
    co_await std::move(writing);
    if (!excluded) record_tunnel_entry(context, request.target, 502, started, std::move(headers), message);
    co_return;
  }

  // The attempt has finished and no longer touches the socket, so the tunnel takes it over.
  tcp::socket upstream = std::move(attempt->socket);
  ErrorCode ec;
  // Sends small writes at once instead of gathering them. A failure to set the option is ignored,
  // as the tunnel works without it.
  upstream.set_option(tcp::no_delay(true), ec);
  if (!ticket.begin_reply()) co_return;

  auto established = proxy_detail::write_all(client, asio::buffer(kConnectEstablished), kProxyWriteTimeout);
  const bool opened = co_await std::move(established);
  // The open tunnel carries no reply of ours: a stop ends it, both sides.
  if (!opened || !ticket.attach_peer(upstream.native_handle()) || !ticket.end_reply()) {
    // Reached when the client did not get the reply or a stop came meanwhile. The peer is attached
    // before end_reply(), so once a stop may shut this connection again it knows both sockets.
    ticket.leave();
    upstream.close(ec);
    client.close(ec);
    co_return;
  }

  std::uint64_t prefix_bytes = 0;
  // These bytes were already taken from the client and the relay will not read them again, so they
  // must go upstream ahead of it to keep the stream in order.
  if (!request.body.empty()) {
    auto forwarding = proxy_detail::write_all(upstream, asio::buffer(request.body), kProxyWriteTimeout);
    const bool sent = co_await std::move(forwarding);
    if (sent) prefix_bytes = request.body.size();
  }

  auto relaying = relay_streams(client, upstream);
  const RelayCounts counts = co_await std::move(relaying);
  ticket.leave();  // before the sockets close
  upstream.close(ec);
  client.close(ec);

  if (excluded) co_return;
  // A relay that failed still reports what it moved.
  const std::uint64_t tx = proxy_detail::saturating_add(counts.tx, prefix_bytes);
  // The duration runs from before the connect attempt to the end of the relay. Forwarded body
  // bytes count as sent: a body of 100 and 400 relayed bytes give tx 500.
  record_proxy_entry(context, tunnel_entry(request.target, whole_ms_since(started), std::move(headers), tx, counts.rx));
}

}  // namespace harbinet
