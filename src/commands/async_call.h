#pragma once
// The wrapper of the asynchronous commands: the whole call moves into a
// coroutine on the runtime and the wrapper returns at once. The coroutine
// takes the shared state, then the body reads the arguments (rejecting the
// first that cannot be read) and answers. Whatever the body throws is
// caught, and a call that the body left unanswered is answered here, so
// every call gets exactly one answer.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

using AsyncBody = std::function<boost::asio::awaitable<void>(Call&, AppState&, const CommandContext&)>;

// "command {} failed: {}": the answer to a body that threw.
std::string command_failed_text(std::string_view command, std::string_view what);
// "command {} ended without an answer".
std::string command_unanswered_text(std::string_view command);

// Runs `work`, which answers `call` (and may keep a reference to it: the
// call lives until the work has ended). Whatever the work throws is caught,
// and a call it left unanswered is answered as failed.
boost::asio::awaitable<void> answer_through(std::unique_ptr<Call> call, boost::asio::awaitable<void> work);

// Spawns `body` for `call` on ctx.runtime. Without a runtime the call is
// answered at once as failed.
void spawn_call(const CommandContext& ctx, std::unique_ptr<Call> call, AsyncBody body);

}  // namespace harbinet
