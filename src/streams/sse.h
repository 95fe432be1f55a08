#pragma once
// Server-Sent Events sessions: "sse_connect" sends the subscribing request
// on the shared follow client and, once the final response head is in with
// a 2xx status, registers the session and starts its reader; the reader
// turns the body into frames on the caller's sink until the stop signal,
// the end of the body, a read error or a safety limit ends it.
//
// Frames (protocol "sse"), in the order they are made:
//   sys "connected"     "Subscribed to SSE stream (<url as given>)"
//   in  <type>[#<id>]   the event's data lines joined with "\n"
//   in  <type>          data still pending when the reader ends
//   sys "error"         a limit's text or the HTTP client's read error
//   sys "disconnected"  "SSE stream closed", always the last one
//
//   auto id = co_await sse_connect(args, sink, state.sse_sessions);
//   sse_disconnect_session(*state.sse_sessions, *id);
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/http/prepared_request.h"
#include "src/streams/sessions.h"
#include "src/streams/stream_frame.h"

namespace harbinet {

inline constexpr std::string_view kSseLineLimitText = "SSE line buffer exceeded 2 MiB safety limit";
inline constexpr std::string_view kSsePayloadLimitText = "SSE event payload exceeded 2 MiB safety limit";
inline constexpr std::string_view kSseClosedText = "SSE stream closed";

struct SseConnectArgs {
  std::string url;
  std::string method;
  std::vector<KeyValueItem> headers;
  std::optional<std::string> body;
};

// Sends the request and answers the new session id once the response head
// is in. Errors: the shared client's own, STREAM_ERROR "SSE connect failed:
// {}" (with the client's text) or "SSE server returned HTTP {}" (status and
// reason phrase). Nothing is registered on failure. Runs on the caller's
// executor; the reader is a task of its own there.
boost::asio::awaitable<AppResult<std::string>> sse_connect(SseConnectArgs args, FrameSink on_frame,
                                                          std::shared_ptr<SseSessionRegistry> sessions);

// Takes the session out of the registry and tells its reader to stop;
// unknown ids are ignored. Never waits for the reader.
void sse_disconnect_session(SseSessionRegistry& sessions, std::string_view session_id) noexcept;

// ---- the parts, exposed for tests ----------------------------------------------

// The request as it is sent: method trimmed and upper-cased (GET when that
// is no method token), "accept: text/event-stream", then the enabled items
// under their trimmed names (an item replaces a field of the same name),
// the body when present and not empty, no time-out. Fails with the URL
// parser's text.
Result<PreparedRequest, std::string> build_sse_request(const SseConnectArgs& args);

}  // namespace harbinet
