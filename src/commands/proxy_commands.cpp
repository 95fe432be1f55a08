#include "src/commands/proxy_commands.h"

#include <cstdint>
#include <utility>

#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/commands/events.h"
#include "src/servers/proxy.h"
#include "src/state/app_state.h"

namespace harbinet::commands {

boost::asio::awaitable<void> proxy_start(Call& call, AppState& state, const CommandContext& ctx) {
  auto port = read_arg<std::uint16_t>(call, "port");
  if (!port) {
    reject_invalid_args(call, port.error());
    co_return;
  }
  // The proxy always starts with the exclude list as last saved.
  state.set_proxy_exclude_hosts(state.current_settings().proxyExcludeHosts);

  EventSink* events = ctx.events;
  ProxyEntryEmitter emit = [events](const ProxyEntry& entry) {
    if (events != nullptr) emit_record(*events, kProxyEntryEvent, entry);
  };

  // Connections the old proxy already accepted go on; its port is free
  // once this returns.
  state.stop_proxy_server();
  auto started = start_proxy_server(port.value(), state.proxy_state, std::move(emit));
  if (!started) {
    reject_with(call, started.error());
    co_return;
  }
  resolve_with(call, state.proxy_status_snapshot());
}

void proxy_start_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &proxy_start);
}

}  // namespace harbinet::commands
