#pragma once
// The body of "mock_start" and the emitter of the "harbinet://mock-hit"
// event. The other mock commands ("mock_stop", "mock_status",
// "mock_update_rules") only touch the shared state (state_commands.h).
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "src/commands/call.h"
#include "src/commands/context.h"
#include "src/servers/mock_server.h"

namespace harbinet {

class AppState;

// Sends each MockHit it is given as "harbinet://mock-hit" through `sink`;
// without a sink, or when sending fails, the hit is dropped silently.
MockHitEmitter make_mock_hit_emitter(EventSink* sink);

namespace commands {

// The asynchronous wrapper of "mock_start" (the call moves to the runtime).
void mock_start_call(std::unique_ptr<Call> call, const CommandContext& ctx);
// Its body: reads "port", stops a running mock server, binds 127.0.0.1 at
// that port and starts serving, then answers the mock status (or the
// SERVER_ERROR of a failed bind).
boost::asio::awaitable<void> mock_start(Call& call, AppState& state, const CommandContext& ctx);

}  // namespace commands
}  // namespace harbinet
