#include "src/commands/mock_commands.h"

#include <utility>


#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/commands/events.h"
#include "src/state/app_state.h"

namespace harbinet {

MockHitEmitter make_mock_hit_emitter(EventSink* sink) {
  // Captures the bare pointer without owning it, so the sink must outlive every copy of this
  // emitter.
  return [sink](const MockHit& hit) noexcept {
    if (sink != nullptr) emit_record(*sink, kMockHitEvent, hit);
  };
}

namespace commands {

boost::asio::awaitable<void> mock_start(Call& call, AppState& state, const CommandContext& ctx) {
  auto port = read_arg<std::uint16_t>(call, "port");
  if (!port) {
    reject_invalid_args(call, port.error());
    co_return;
  }
  MockHitEmitter emit = make_mock_hit_emitter(ctx.events);
  // Closes the running server's listener before answering, so the same
  // port can be bound again at once.
  state.stop_mock_server();
  AppResult<std::uint16_t> started = start_mock_server(*port, state.mock_state, std::move(emit));
  if (!started) {
    reject_with(call, started.error());
    co_return;
  }
  resolve_with(call, state.mock_status_snapshot());
}

void mock_start_call(std::unique_ptr<Call> call, const CommandContext& ctx) {
  spawn_call(ctx, std::move(call), &mock_start);
}

}  // namespace commands
}  // namespace harbinet
