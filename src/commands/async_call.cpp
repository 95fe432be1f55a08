/*
 * Runs a command body as a coroutine and turns each way it can end into an answer. spawn_call
 * moves the call into run_call, which checks the shared state, creates the body's coroutine and
 * passes both to answer_through, the owner of the call until the work has ended.
 */
#include "src/commands/async_call.h"

#include <exception>
#include <string>
#include <utility>

#include "src/commands/args.h"
#include "src/runtime/runtime.h"

namespace harbinet {

std::string command_failed_text(std::string_view command, std::string_view what) {
  std::string out = "command ";
  out += command;
  out += " failed: ";
  out += what;
  return out;
}

std::string command_unanswered_text(std::string_view command) {
  std::string out = "command ";
  out += command;
  out += " ended without an answer";
  return out;
}

namespace {

// The body is called inside a coroutine of its own, so that even a body
// that throws before its first suspension is caught by answer_through.
boost::asio::awaitable<void> run_body(Call& call, AppState& state, CommandContext ctx, AsyncBody body) {
  // The body and ctx are by-value parameters kept in this coroutine's frame, so a lambda's
  // captures and the ctx reference stay valid while the body is suspended.
  co_await body(call, state, ctx);
}

boost::asio::awaitable<void> run_call(std::unique_ptr<Call> call, CommandContext ctx, AsyncBody body) {
  if (ctx.state == nullptr) {
    call->reject(json_string(state_missing_text(call->command())));
    co_return;
  }
  // Taken before the move below: moving the unique_ptr leaves the Call at the same address.
  Call& target = *call;
  auto work = run_body(target, *ctx.state, ctx, std::move(body));
  co_await answer_through(std::move(call), std::move(work));
}

}  // namespace

boost::asio::awaitable<void> answer_through(std::unique_ptr<Call> call, boost::asio::awaitable<void> work) {
  std::string failure;
  bool failed = false;
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "unknown exception";
  }
  // An exception thrown after the body has answered changes nothing, as the first answer stands.
  if (call->answered()) co_return;
  call->reject(json_string(failed ? command_failed_text(call->command(), failure)
                                  : command_unanswered_text(call->command())));
}

void spawn_call(const CommandContext& ctx, std::unique_ptr<Call> call, AsyncBody body) {
  if (ctx.runtime == nullptr) {
    call->reject(json_string(command_failed_text(call->command(), "no asynchronous runtime")));
    return;
  }
  ctx.runtime->spawn(run_call(std::move(call), ctx, std::move(body)));
}

}  // namespace harbinet
