#pragma once
// The bodies of the WebSocket and Server-Sent Events commands: "ws_connect"
// and "sse_connect" (asynchronous: they answer the session id once the
// session is open and send its frames on the "onFrame" channel), "ws_send",
// "ws_disconnect" and "sse_disconnect". Both connects take an optional
// "envVariables" (the profile's variables, as "send_http_request" does):
// its secrets are masked in the session's "sys" frames and in a failed
// connect's message.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

class AppState;

namespace commands {

void ws_connect_call(std::unique_ptr<Call> call, const CommandContext& ctx);
boost::asio::awaitable<void> ws_connect(Call& call, AppState& state, const CommandContext& ctx);
void ws_send(Call& call, AppState& state);
void ws_disconnect(Call& call, AppState& state);

void sse_connect_call(std::unique_ptr<Call> call, const CommandContext& ctx);
boost::asio::awaitable<void> sse_connect(Call& call, AppState& state, const CommandContext& ctx);
void sse_disconnect(Call& call, AppState& state);

}  // namespace commands
}  // namespace harbinet
