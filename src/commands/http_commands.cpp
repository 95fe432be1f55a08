#include "src/commands/http_commands.h"

#include <utility>
#include <vector>

#include "model/headers.h"
#include "model/text.h"
#include "model/uuid.h"
#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/runtime/allocator.h"
#include "src/http/execute.h"
#include "src/state/app_state.h"
#include "src/workspace/workspace_root.h"

namespace harbinet::commands {

HistoryEntry history_entry(const HttpRequestSpec& request, const HttpResponseData& response) {
  HistoryEntry entry;
  entry.id = new_uuid_v4();
  entry.timestampMs = now_ms();
  entry.method = request.method;
  entry.url = response.finalUrl;
  entry.status = response.status;
  entry.durationMs = response.durationMs;
  entry.sizeBytes = response.sizeBytes;
  entry.request = request;
  return entry;
}

namespace {

// Answers the send and records it; the response is released on return.
void answer_send(Call& call, AppState& state, const HttpRequestSpec& request,
                 const std::vector<EnvVariable>& variables, AppResult<HttpResponseData> response) {
  // What goes back to the window (and into the history, which the sidebar
  // shows) carries no secret that the request put into it.
  if (!response) {
    reject_with(call, mask_error_secrets(response.error(), variables));
    return;
  }
  mask_response_secrets(response.value(), variables);
  state.push_history(history_entry(request, response.value()));
  resolve_with(call, response.value());
}

}  // namespace

boost::asio::awaitable<void> send_http_request(Call& call, AppState& state, const CommandContext&) {
  auto request = read_arg<HttpRequestSpec>(call, "request");
  if (!request) {
    reject_invalid_args(call, request.error());
    co_return;
  }
  auto variables = read_arg<std::vector<EnvVariable>>(call, "envVariables");
  if (!variables) {
    reject_invalid_args(call, variables.error());
    co_return;
  }
  // Made before the co_await: GCC 12 mishandles temporaries with
  // destructors inside co_await expressions.
  auto sending = execute_request(request.value(), variables.value());
  AppResult<HttpResponseData> response = co_await std::move(sending);
  const bool large = response && response->sizeBytes >= kReleaseAfterBodyBytes;
  answer_send(call, state, request.value(), variables.value(), std::move(response));
  // The body and its answer text are gone: give their pages back.
  if (large) release_free_memory();
}

void send_http_request_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &send_http_request);
}

void get_app_info(Call& call, AppState& state) {
  AppInfo info;
  info.name = std::string(kProductName);
  info.version = std::string(kVersion);
  info.identifier = std::string(kAppIdentifier);
  info.workspacePath = to_valid_utf8(workspace_root(state.current_settings()).string());
  resolve_with(call, info);
}

}  // namespace harbinet::commands
