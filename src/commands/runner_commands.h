#pragma once
// The bodies of "run_collection" (a collection run, announced step by step
// on "harbinet://runner-progress"), "cancel_collection_run" and
// "run_benchmark" (progress on its "onProgress" channel).
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

class AppState;

namespace commands {

// Asynchronous wrappers: the call moves to the runtime and these return at once.
void run_collection_call(std::unique_ptr<Call> call, const CommandContext& ctx);
void run_benchmark_call(std::unique_ptr<Call> call, const CommandContext& ctx);

boost::asio::awaitable<void> run_collection(Call& call, AppState& state, const CommandContext& ctx);
boost::asio::awaitable<void> run_benchmark(Call& call, AppState& state, const CommandContext& ctx);

// "runId" text or null (null: every run); answers whether a run was cancelled.
void cancel_collection_run(Call& call, AppState& state);

}  // namespace commands
}  // namespace harbinet
