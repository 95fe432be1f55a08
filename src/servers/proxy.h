#pragma once
// The capture proxy: an HTTP proxy on 127.0.0.1 that carries exactly one
// request per connection. A plain HTTP request (absolute or origin form) is
// forwarded through the proxy client of the HTTP engine and recorded as one
// ProxyEntry; a CONNECT request opens a TCP tunnel that is relayed without
// looking into it and recorded, with its byte counts, when it closes.
//
//   auto port = start_proxy_server(8899, proxy_state, emitter);
//   ...                                    // serving on the servers' I/O threads
//   stop_server(proxy_state->server_slot); // listener closed on return, and
//                                          // the open connections with it
//
// The phases of one connection, each in its own source file:
//   proxy.cpp         start, one client per I/O thread, reading the request head and body
//   proxy_http.cpp    forwarding, the reply to the client, recording, exclusion
//   proxy_tunnel.cpp  CONNECT tunnels and the plain-text replies
//
// Requests are read by our own parser (read_proxy_request), written against
// ProxyClientIo so that tests can script data, time-outs, errors and the end
// of the stream. Every reply except a tunnel's established line (and an
// interim "100 Continue") says "Connection: close". Replies to HTTP/1.1
// clients that outgrow the 64 KiB buffer are sent chunked, so a body that
// fails part-way can never pass for a whole one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/http/http_client.h"
#include "src/runtime/locked.h"
#include "src/servers/loopback_listener.h"
#include "src/servers/served_connections.h"
#include "src/servers/tool_state.h"
#include "src/runtime/watch.h"

namespace harbinet {

// ---- limits and time-outs ----------------------------------------------------

inline constexpr std::size_t kProxyReadSize = 4096;          // one read of head, body or chunk
inline constexpr std::size_t kProxyTrailerReadSize = 1024;   // one read of chunk trailers
inline constexpr std::size_t kProxyHeadLimit = 65536;        // request head before its empty line
inline constexpr std::size_t kProxyChunkLineLimit = 4096;    // one chunk size line before its CR LF
inline constexpr std::size_t kProxyTrailerLimit = 16384;     // the chunk trailer section, CR LFs included
inline constexpr std::uint64_t kProxyBodyLimit = 4194304;    // request body (4 MiB)
inline constexpr std::size_t kProxyReplyBufferLimit = 65536; // reply body sent with a Content-Length
inline constexpr std::size_t kProxyPreviewLimit = 8192;      // bytes kept for a body preview
inline constexpr std::size_t kProxyRelayBufferSize = 8192;   // per tunnel direction
inline constexpr std::chrono::milliseconds kProxyReadTimeout{10000};      // per read
inline constexpr std::chrono::milliseconds kProxyUpstreamTimeout{30000};  // whole upstream exchange
inline constexpr std::chrono::milliseconds kProxyConnectTimeout{10000};   // tunnel connect
inline constexpr std::chrono::milliseconds kProxyWriteTimeout{30000};     // per write to a peer
// After a reply to a client that may still be sending (a rejected request,
// a tunnel, input left unread) the sending side is shut and what the client
// still sends is read and dropped, at most this much for at most this long,
// before the socket closes: closing with unread input would reset the reply
// away.
inline constexpr std::size_t kProxyDrainLimit = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kProxyDrainTimeout{2000};
// What this proxy adds to every forwarded request, and the received-by name
// by which it knows a request that has already passed through it.
inline constexpr std::string_view kProxyVia = "1.1 harbinet";
inline constexpr std::string_view kProxyViaName = "harbinet";

// ---- shared data ---------------------------------------------------------------

// Sends one ProxyEntry as the global event "harbinet://proxy-entry". Must
// not throw; the proxy drops whatever it would report.
using ProxyEntryEmitter = std::function<void(const ProxyEntry&)>;
using ProxyEntries = Locked<std::deque<ProxyEntry>>;
using ProxyExcludeHosts = Locked<std::vector<std::string>, std::shared_mutex>;

// What every connection task of one running proxy shares; immutable once
// made. Connections that still run keep it alive after the server stopped.
struct ProxyContext {
  HttpClient* client = nullptr;  // a proxy client (follows redirects, no proxy), one per I/O thread
  std::shared_ptr<ProxyEntries> entries;
  std::shared_ptr<ProxyExcludeHosts> exclude_hosts;
  ProxyEntryEmitter on_entry;
  std::uint16_t listen_port = 0;  // the proxy's own port on 127.0.0.1
  std::chrono::milliseconds head_timeout = kRequestHeadTimeout;  // a client's whole request head
  bool accepted_no_delay = false;  // accepted sockets come with TCP_NODELAY set
  // The connections of this proxy, ended by its stop; none: not tracked.
  std::shared_ptr<ServedConnections> connections;
};

using ProxyHeaders = std::vector<std::pair<std::string, std::string>>;

// One parsed request.
struct ProxyRequest {
  std::string method;   // first token of the request line, case kept
  std::string target;   // second token, as received
  std::string version;  // third token ("HTTP/1.1"), empty when absent
  ProxyHeaders headers; // in order, duplicates kept, trimmed, not sanitised
  std::string body;     // decoded body; for CONNECT the bytes after the head
};

// ---- reading the request ---------------------------------------------------------

enum class ProxyReadStatus : std::uint8_t { Data, TimedOut, Error, Eof };

struct ProxyReadResult {
  ProxyReadStatus status = ProxyReadStatus::Eof;
  std::size_t bytes = 0;  // Data: at least 1
};

// The client side of a connection as the request reader sees it.
class ProxyClientIo {
 public:
  virtual ~ProxyClientIo() = default;
  // Reads at most buffer.size() bytes, waiting at most `limit`.
  virtual boost::asio::awaitable<ProxyReadResult> read_some(std::span<char> buffer,
                                                            std::chrono::milliseconds limit) = 0;
  // Writes an interim reply ("HTTP/1.1 100 Continue"); errors are dropped.
  virtual boost::asio::awaitable<void> write_interim(std::string_view bytes) = 0;
};

struct ProxyReadOutcome {
  enum class Kind : std::uint8_t {
    Request,  // `request` holds the request
    Close,    // close without a reply: silent client, read error, end of stream
    Reject,   // reply `status` (400 or 413) with `message`, then close
  };
  Kind kind = Kind::Close;
  ProxyRequest request;
  std::uint16_t status = 0;
  std::string message;
};

inline constexpr std::string_view kProxyContinue = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view kPayloadTooLargeText = "Request payload exceeds Harbinet 4 MiB proxy limit.";
inline constexpr std::string_view kHeadTooLargeText = "HTTP request header section too large.";

// Every size limit of the reader is a limit on what the bytes hold (a line,
// a head, a trailer section), never on how they were split into reads: the
// same bytes give the same outcome whether they come one at a time or all
// at once.

// ---- the request head (shared with the mock server) ----

// How a head ends: at the first CR LF CR LF, or (Lenient) also at the
// first empty line ended by a bare LF.
enum class HeadEnding : std::uint8_t { Strict, Lenient };

struct HeadReadLimits {
  std::chrono::milliseconds read_timeout = kProxyReadTimeout;  // each read
  std::chrono::milliseconds head_timeout = kRequestHeadTimeout;  // the whole head
  HeadEnding ending = HeadEnding::Strict;
};

struct HeadReadOutcome {
  enum class Kind : std::uint8_t {
    Head,      // `head` and `rest` hold the request
    Close,     // a read timed out, failed or met the end of the stream, or the head's time ran out
    TooLarge,  // the head passes kProxyHeadLimit bytes
  };
  Kind kind = Kind::Close;
  std::string head;  // up to its empty line, without it
  std::string rest;  // the bytes that came after the empty line
};

// Reads up to the end of the request head, kProxyReadSize bytes at a time,
// each read within read_timeout and all of them within head_timeout.
boost::asio::awaitable<HeadReadOutcome> read_request_head(ProxyClientIo& io, HeadReadLimits limits);

// Reads one request head and its body under the limits above (the head
// within `head_timeout` in all). A request that announces
// "Expect: 100-continue" gets the interim reply before its body is read (not
// when it is refused at once).
boost::asio::awaitable<ProxyReadOutcome> read_proxy_request(ProxyClientIo& io,
                                                            std::chrono::milliseconds head_timeout = kRequestHeadTimeout);

// ProxyClientIo over a socket: every read with its own time-out (on a
// socket in non-blocking mode, what has arrived is taken without waiting).
// A wait is bounded by a timer of its own, which leaves the socket usable
// for a reply after a time-out, or, given a watchdog, by the watchdog, which
// costs less but shuts the socket when the limit passes (for a server that
// answers nothing to a client too slow).
class SocketClientIo final : public ProxyClientIo {
 public:
  explicit SocketClientIo(boost::asio::ip::tcp::socket& socket, SocketWatchdog* watchdog = nullptr)
      : socket_(socket), watchdog_(watchdog) {}
  boost::asio::awaitable<ProxyReadResult> read_some(std::span<char> buffer, std::chrono::milliseconds limit) override;
  boost::asio::awaitable<void> write_interim(std::string_view bytes) override;

 private:
  boost::asio::ip::tcp::socket& socket_;
  SocketWatchdog* watchdog_ = nullptr;
};

// ---- header text and plain-text replies --------------------------------------------

// Without NUL, CR and LF.
std::string sanitise_header_value(std::string_view value);
// Without NUL, CR, LF and ':', then trimmed of white space.
std::string sanitise_header_name(std::string_view name);

// A whole plain-text reply: status line (reason sanitised), text/plain with
// charset, Content-Length of the text, "Connection: close", the text.
std::string plain_reply(std::uint16_t status, std::string_view reason, std::string_view text);
// Writes plain_reply in one write; a write error is dropped.
boost::asio::awaitable<void> write_plain_reply(boost::asio::ip::tcp::socket& socket, std::uint16_t status,
                                               std::string_view reason, std::string_view text);

// ---- the server ---------------------------------------------------------------------

// The proxy's listener (the one both servers use), one copy of the socket
// per I/O thread.
using ProxyListener = LoopbackListener;

// Binds 127.0.0.1:`port` with one copy of the socket per I/O thread
// (ServerIoThreads), takes the proxy client that each thread drives (made
// on first use, kept with the thread) and, on success, serves it (serve_loopback, one accept loop
// per copy; every connection becomes its own handle_proxy_connection task on
// the thread that accepted it, with that thread's client; at most
// limits.max_connections at once, each head within limits.head_timeout) and
// puts the stop signal, port and
// listener into state->server_slot (a server still held there is stopped).
// Answers the listening port (the requested one if it cannot be read),
// SERVER_ERROR "proxy bind 127.0.0.1:{} failed: {}", or the error of the
// proxy client. Does not stop a running server first; the caller does.
AppResult<std::uint16_t> start_proxy_server(std::uint16_t port, const std::shared_ptr<ProxyState>& state,
                                            ProxyEntryEmitter emit, ServerLimits limits = {});

// One connection: read the request, then reject it, forward it or tunnel it.
boost::asio::awaitable<void> handle_proxy_connection(boost::asio::ip::tcp::socket socket,
                                                     std::shared_ptr<const ProxyContext> context);

// ---- forwarding, recording, exclusion (proxy_http.cpp) -------------------------------

inline constexpr std::string_view kUpstreamErrorPrefix = "Harbinet Proxy Upstream Error: ";
inline constexpr std::string_view kLoopDetectedText = "Harbinet Proxy Loop Detected: the request would come back to this proxy.";

// The URL a request goes to: an http:// or https:// target as it is, else
// "http://", the sanitised Host (or "127.0.0.1") and the target.
std::string upstream_url(const ProxyRequest& request);
// The request headers sent upstream: sanitised, valid ones only, without
// Host, the framing fields, Proxy-Authorization, Expect and every hop-by-hop
// field (Connection, Proxy-Connection, Keep-Alive, TE, Trailer, Upgrade and
// the names that Connection lists), followed by this proxy's Via.
std::vector<HeaderField> forwarded_request_headers(const ProxyHeaders& headers);
// Whether the request names this proxy itself (its address and port, also
// as localhost, 0.0.0.0 or a mapped IPv6 address) or already carries this
// proxy's Via.
bool is_proxy_loop(std::string_view url, const ProxyHeaders& headers, std::uint16_t listen_port);
// Whether host:port is this proxy's own listening socket.
bool names_this_proxy(std::string_view host, std::uint16_t port, std::uint16_t listen_port);

std::string target_host(std::string_view url, const ProxyHeaders& headers);
bool host_matches_exclude_list(std::string_view host, const std::vector<std::string>& patterns);
bool is_host_excluded(const ProxyContext& context, std::string_view host);
// Keeps the entry (newest first, at most kProxyEntryLimit) and emits it.
void record_proxy_entry(const ProxyContext& context, ProxyEntry entry);
std::vector<KeyValueItem> collect_captured_headers(const ProxyHeaders& headers);
std::string body_preview(std::string_view bytes);

// The reply head for an upstream answer, up to (not including) the framing
// lines, and the response headers as recorded.
struct ReplyHead {
  std::string head;
  std::vector<KeyValueItem> recorded;
};
ReplyHead upstream_reply_head(const ResponseHead& head);
// HEAD requests and 1xx, 204 and 304 answers carry no body.
bool reply_has_no_body(std::string_view method, std::uint16_t status);

// Forwards, replies and records (unless excluded). Once the proxy has been
// stopped (`ticket`), nothing is answered or recorded.
boost::asio::awaitable<void> forward_proxy_request(boost::asio::ip::tcp::socket& client, const ProxyContext& context,
                                                   const ProxyRequest& request, ConnectionTicket& ticket);

// ---- tunnels (proxy_tunnel.cpp) ---------------------------------------------------------

inline constexpr std::string_view kInvalidConnectTargetText = "Invalid CONNECT host:port target.";
inline constexpr std::string_view kConnectTimeoutText = "Harbinet CONNECT Upstream Timeout (10s).";
inline constexpr std::string_view kConnectErrorPrefix = "Harbinet CONNECT Upstream Error: ";
inline constexpr std::string_view kConnectEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

struct HostPort {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
std::optional<HostPort> parse_host_port(std::string_view target);

// The entry of a tunnel that carried tx bytes out and rx bytes back.
ProxyEntry tunnel_entry(std::string_view target, std::uint64_t duration_ms, std::vector<KeyValueItem> headers,
                        std::uint64_t tx, std::uint64_t rx);
// The entry of a tunnel that could not be opened, passed to record_proxy_entry.
void record_tunnel_entry(const ProxyContext& context, std::string_view target, std::uint16_t status,
                         std::chrono::steady_clock::time_point started, std::vector<KeyValueItem> headers,
                         std::string_view message);

// What a relay moved: bytes written client to upstream and upstream to
// client, counted as they go, and whether it ended with an error.
struct RelayCounts {
  std::uint64_t tx = 0;
  std::uint64_t rx = 0;
  bool failed = false;
};
// Copies both ways until both directions have ended (an end of stream shuts
// the writing half towards the other side) or either side fails.
boost::asio::awaitable<RelayCounts> relay_streams(boost::asio::ip::tcp::socket& client,
                                                  boost::asio::ip::tcp::socket& upstream);

// Validates, connects, replies, relays and records (unless excluded). A
// stop of the proxy ends an open tunnel (both sides); before the tunnel is
// open it answers nothing.
boost::asio::awaitable<void> tunnel_proxy_request(boost::asio::ip::tcp::socket& client, const ProxyContext& context,
                                                  ProxyRequest request, ConnectionTicket& ticket);

}  // namespace harbinet
