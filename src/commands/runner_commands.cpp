/*
 * Drives collection runs and benchmarks for a call. Each coroutine reads its arguments, fills a
 * context with the shared flags from AppState and a progress callback, then awaits the tool of the
 * same name and answers its result. Progress leaves while the run is still awaited, as a global
 * event for collections and on the call's own channel for benchmarks. Cancelling a collection run
 * is a separate call that reaches it through AppState.
 */
#include "src/commands/runner_commands.h"

#include <string>
#include <utility>

#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/commands/events.h"
#include "src/runtime/allocator.h"
#include "src/tools/benchmark.h"
#include "src/tools/runner.h"
#include "src/state/app_state.h"
#include "src/workspace/workspace_root.h"

namespace harbinet::commands {

boost::asio::awaitable<void> run_collection(Call& call, AppState& state, const CommandContext& ctx) {
  auto order = read_arg<CollectionRunRequest>(call, "request");
  if (!order) {
    reject_invalid_args(call, order.error());
    co_return;
  }
  CollectionRunContext run_ctx;
  // Resolved once, before the run starts, from the settings current at that moment.
  run_ctx.workspace = workspace_root(state.current_settings());
  run_ctx.run_flags = state.run_flags;
  // Without a sink on_step stays unset. The pointer is captured unowned, so the sink must outlive
  // the run.
  if (EventSink* events = ctx.events) {
    run_ctx.on_step = [events](const RunnerProgress& p) { emit_record(*events, kRunnerProgressEvent, p); };
  }
  // Made before the co_await: GCC 12 mishandles temporaries with
  // destructors inside co_await expressions.
  auto running = harbinet::run_collection(std::move(order).value(), std::move(run_ctx));
  AppResult<CollectionRunReport> report = co_await std::move(running);
  answer_result(call, report);
  {
    // Moving the report into this scope destroys its contents at the closing brace. Left in the
    // coroutine's own local, they would live until the coroutine ends, and their pages could not
    // be given back below.
    const AppResult<CollectionRunReport> released = std::move(report);
  }
  // The report and the steps' responses are gone: give their pages back.
  release_free_memory();
}

boost::asio::awaitable<void> run_benchmark(Call& call, AppState& state, const CommandContext&) {
  auto config = read_arg<BenchmarkConfig>(call, "config");
  if (!config) {
    reject_invalid_args(call, config.error());
    co_return;
  }
  auto channel = read_channel(call, "onProgress");
  if (!channel) {
    reject_invalid_args(call, channel.error());
    co_return;
  }
  BenchmarkContext bench_ctx;
  bench_ctx.flags = state.benchmark_flags;
  bench_ctx.on_progress = [progress = std::move(channel).value()](const BenchmarkProgress& p) {
    // Serialising or sending may throw; swallowing that here loses one progress message instead of
    // letting the exception reach the benchmark.
    try {
      progress->send(wire::to_json(p));
    } catch (...) {
    }
  };
  auto running = harbinet::run_benchmark(std::move(config).value(), std::move(bench_ctx));
  AppResult<BenchmarkResult> result = co_await std::move(running);
  answer_result(call, result);
}

void run_collection_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &run_collection);
}

void run_benchmark_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &run_benchmark);
}

void cancel_collection_run(Call& call, AppState& state) {
  auto run_id = read_text_or_null(call, "runId");
  if (!run_id) return reject_invalid_args(call, run_id.error());
  const std::optional<std::string>& id = *run_id;
  // Only null becomes nullopt; an empty text is still passed as an id. The view borrows from
  // run_id, which lives until this function returns.
  resolve_with(call, state.cancel_collection_runs(id ? std::optional<std::string_view>(*id) : std::nullopt));
}

}  // namespace harbinet::commands
