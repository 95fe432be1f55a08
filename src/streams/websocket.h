#pragma once
// WebSocket sessions on Boost.Beast, with TLS through OpenSSL for wss (the
// peer's certificate chain is verified against the system roots, or the file
// named by SSL_CERT_FILE, and its name against the URL's host; SNI is sent
// for host names).
//
// "ws_connect" connects, registers the session's order sender in the
// registry and starts the session task, which relays traffic as frames on
// the caller's sink (protocol "ws"):
//   sys "connected"     "Connected to <url as given>"     (before the answer)
//   in  "text"          a text message
//   in  "binary"        "<N bytes binary frame>"
//   out "text"          a text message, once its write succeeded
//   sys "error"         a read error's text
//   sys "disconnected"  "WebSocket closed", always the last one
// Pings are answered with pongs; control frames make no frame.
//
//   auto id = co_await ws_connect(url, headers, sink, state.ws_sessions);
//   ws_send_text(*state.ws_sessions, *id, "hi");
//   ws_disconnect_session(*state.ws_sessions, *id);
//
// Connecting, the TLS handshake and the opening handshake share one
// kWsConnectTimeout (name resolution is bounded by the system resolver). A
// close writes a close frame without a code and waits no longer than
// kWsCloseGrace for the peer's answer (and the TLS shutdown).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/streams/sessions.h"
#include "src/streams/stream_frame.h"

namespace harbinet {

inline constexpr std::chrono::seconds kWsConnectTimeout{30};
inline constexpr std::chrono::seconds kWsCloseGrace{2};

inline constexpr std::string_view kWsClosedText = "WebSocket closed";
inline constexpr std::string_view kWsNotFoundText = "WebSocket session not found";
inline constexpr std::string_view kWsAlreadyClosedText = "WebSocket session already closed";
inline constexpr std::string_view kLockPoisonedText = "lock poisoned";

// Connects and answers the new session id. Errors: INVALID_URL "invalid
// WebSocket URL: {}" (no host, unparsable), STREAM_ERROR "WebSocket connect
// failed: {}" (scheme, name resolution, connection, TLS, handshake, time-out).
// Nothing is registered on failure. The session task runs on a strand of the
// caller's executor.
boost::asio::awaitable<AppResult<std::string>> ws_connect(std::string url, std::vector<KeyValueItem> headers,
                                                         FrameSink on_frame,
                                                         std::shared_ptr<WsSessionRegistry> sessions);

// Queues a text message. Errors (STREAM_ERROR): kWsNotFoundText,
// kWsAlreadyClosedText (the task is ending), kLockPoisonedText.
AppResult<Unit> ws_send_text(WsSessionRegistry& sessions, std::string_view session_id, std::string payload);

// Takes the session out of the registry and orders it to close; unknown ids
// are ignored.
void ws_disconnect_session(WsSessionRegistry& sessions, std::string_view session_id) noexcept;

// ---- the parts, exposed for tests ----------------------------------------------

struct WsTarget {
  bool secure = false;
  std::string host;         // for resolving: an IPv6 address without brackets
  std::string port;         // decimal
  std::string host_header;  // host[:port] as the Host field carries it
  std::string target;       // path and query, at least "/"
};

// The trimmed URL as a connection target. Errors as ws_connect's.
AppResult<WsTarget> ws_target(std::string_view url);

struct WsHeader {
  std::string name;
  std::string value;
  bool operator==(const WsHeader&) const = default;
};

// The handshake fields from the items, in list order: enabled ones with a
// non-blank key, under the trimmed key with the value as given, valid fields
// only. Each is set on the handshake request in this order, replacing any
// field of the same name there (the client's own and earlier items').
std::vector<WsHeader> ws_handshake_headers(const std::vector<KeyValueItem>& items);

}  // namespace harbinet
