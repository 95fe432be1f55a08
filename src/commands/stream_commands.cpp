#include "src/commands/stream_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "model/wire.h"
#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/http/execute.h"
#include "src/streams/sse.h"
#include "src/streams/websocket.h"
#include "src/state/app_state.h"

namespace harbinet::commands {

namespace {

// Frames go to the interface's channel as JSON; a channel that is gone or
// fails loses them, the session goes on.
FrameSink channel_sink(std::shared_ptr<Channel> channel) {
  // The closure holds a share of the channel, which keeps it alive for frames that arrive after
  // the connect call has been answered and its locals are gone.
  return [channel = std::move(channel)](const StreamFrame& frame) { (void)channel->send(wire::to_json(frame)); };
}

// The profile's variables, whose secrets the session's own texts (the
// "connected" line with its URL, errors) and a failed connect's message
// must not show: optional, none when absent or null.
ArgResult<std::vector<EnvVariable>> read_secrets(const Call& call) {
  const nlohmann::json* value = find_arg(call, "envVariables");
  if (value == nullptr || value->is_null()) return std::vector<EnvVariable>{};
  auto read = wire::read_json_value<std::vector<EnvVariable>>(*value);
  if (!read) return unexpected(ArgError{"envVariables", std::move(read).error()});
  return std::move(read).value();
}

void answer_connect(Call& call, const AppResult<std::string>& id, const std::vector<EnvVariable>& variables) {
  if (!id) return reject_with(call, mask_error_secrets(id.error(), variables));
  answer_result(call, id);
}

}  // namespace

boost::asio::awaitable<void> ws_connect(Call& call, AppState& state, const CommandContext&) {
  auto url = read_arg<std::string>(call, "url");
  if (!url) {
    reject_invalid_args(call, url.error());
    co_return;
  }
  auto headers = read_arg<std::vector<KeyValueItem>>(call, "headers");
  if (!headers) {
    reject_invalid_args(call, headers.error());
    co_return;
  }
  auto channel = read_channel(call, "onFrame");
  if (!channel) {
    reject_invalid_args(call, channel.error());
    co_return;
  }
  auto variables = read_secrets(call);
  if (!variables) {
    reject_invalid_args(call, variables.error());
    co_return;
  }
  auto connecting = harbinet::ws_connect(
      std::move(url).value(), std::move(headers).value(),
      masking_system_frames(channel_sink(std::move(channel).value()), variables.value()), state.ws_sessions);
  AppResult<std::string> id = co_await std::move(connecting);
  answer_connect(call, id, variables.value());
}

void ws_connect_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &ws_connect);
}

void ws_send(Call& call, AppState& state) {
  auto session_id = read_arg<std::string>(call, "sessionId");
  if (!session_id) return reject_invalid_args(call, session_id.error());
  auto payload = read_arg<std::string>(call, "payload");
  if (!payload) return reject_invalid_args(call, payload.error());
  auto sent = ws_send_text(*state.ws_sessions, *session_id, std::move(payload).value());
  // A failed send is answered with its error; success has no value to report, so it resolves as
  // unit.
  if (!sent) return reject_with(call, sent.error());
  resolve_unit(call);
}

void ws_disconnect(Call& call, AppState& state) {
  auto session_id = read_arg<std::string>(call, "sessionId");
  if (!session_id) return reject_invalid_args(call, session_id.error());
  // No outcome is looked at here, so the answer does not tell whether the id still named an open
  // session.
  ws_disconnect_session(*state.ws_sessions, *session_id);
  resolve_unit(call);
}

boost::asio::awaitable<void> sse_connect(Call& call, AppState& state, const CommandContext&) {
  SseConnectArgs args;
  auto url = read_arg<std::string>(call, "url");
  if (!url) {
    reject_invalid_args(call, url.error());
    co_return;
  }
  auto method = read_arg<std::string>(call, "method");
  if (!method) {
    reject_invalid_args(call, method.error());
    co_return;
  }
  auto headers = read_arg<std::vector<KeyValueItem>>(call, "headers");
  if (!headers) {
    reject_invalid_args(call, headers.error());
    co_return;
  }
  auto body = read_text_or_null(call, "body");
  if (!body) {
    reject_invalid_args(call, body.error());
    co_return;
  }
  auto channel = read_channel(call, "onFrame");
  if (!channel) {
    reject_invalid_args(call, channel.error());
    co_return;
  }
  auto variables = read_secrets(call);
  if (!variables) {
    reject_invalid_args(call, variables.error());
    co_return;
  }
  args.url = std::move(url).value();
  args.method = std::move(method).value();
  args.headers = std::move(headers).value();
  args.body = std::move(body).value();
  auto connecting = harbinet::sse_connect(
      std::move(args), masking_system_frames(channel_sink(std::move(channel).value()), variables.value()),
      state.sse_sessions);
  AppResult<std::string> id = co_await std::move(connecting);
  answer_connect(call, id, variables.value());
}

void sse_connect_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &sse_connect);
}

void sse_disconnect(Call& call, AppState& state) {
  auto session_id = read_arg<std::string>(call, "sessionId");
  if (!session_id) return reject_invalid_args(call, session_id.error());
  // Works on sse_sessions, and like ws_disconnect it resolves without reporting whether a session
  // was found.
  sse_disconnect_session(*state.sse_sessions, *session_id);
  resolve_unit(call);
}

}  // namespace harbinet::commands
