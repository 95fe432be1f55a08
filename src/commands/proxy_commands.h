#pragma once
// The body of "proxy_start": the exclude list as last saved goes to the
// proxy, a running proxy is stopped (its listener closed), and a new one
// listens on 127.0.0.1 at the given port; answers the proxy's status.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

class AppState;

namespace commands {

// The asynchronous wrapper: the call moves to the runtime and this returns.
void proxy_start_call(std::unique_ptr<Call> call, const CommandContext& ctx);
// Reads "port" (u16); answers the ProxyStatus or the AppError of the start.
boost::asio::awaitable<void> proxy_start(Call& call, AppState& state, const CommandContext& ctx);

}  // namespace commands
}  // namespace harbinet
