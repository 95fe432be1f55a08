/*
 * Sends each call from the page to its handler and supplies the event commands. route passes the
 * call on by ownership: a colon in the name selects the shell's table, anything else the
 * dispatcher. The event commands check their arguments before they touch the listener table or the
 * event sink. The router and the lambdas hold references, so the dispatcher, tables, permission
 * set, listeners and sink must outlive them.
 */
#include "src/shell/router.h"

#include <exception>
#include <utility>

#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/commands/call_request.h"
#include "src/shell/bridge.h"
#include "src/shell/shell_call.h"

namespace harbinet::shell {

bool is_shell_command_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

Router::Router(const Dispatcher& dispatcher, const ShellCommandTable& commands, const PermissionSet& permissions,
               std::string window)
    : dispatcher_(dispatcher), commands_(commands), permissions_(permissions), window_(std::move(window)) {}

void Router::route(std::unique_ptr<Call> call) const {
  if (!call) return;
  // A copy, because the name is still needed for the error texts after the call has been moved
  // away.
  const std::string name(call->command());
  if (!is_shell_command_name(name)) {
    dispatch_or_reject(dispatcher_, std::move(call));
    return;
  }
  // Checked before the lookup, so a name that is not allowed gets the same refusal whether or not
  // such a command exists.
  if (!permissions_.allows(window_, name)) {
    call->reject(json_string(not_allowed_text(name, window_)));
    return;
  }
  const auto it = commands_.find(name);
  if (it == commands_.end()) {
    call->reject(json_string(not_found_text(name)));
    return;
  }
  try {
    it->second(std::move(call));
  } catch (const std::exception& e) {
    // The command may have kept the call; only a call still ours is answered.
    if (call) call->reject(json_string(command_failed_text(name, e.what())));
  } catch (...) {
    if (call) call->reject(json_string(command_failed_text(name, "unknown exception")));
  }
}

namespace {

std::string payload_text(const Call& call) {
  const nlohmann::json* payload = find_arg(call, "payload");
  // An event without a payload is sent with null, the same as one whose payload is null.
  if (payload == nullptr) return "null";
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw; the indent of -1 keeps the text on one line.
  return payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ArgResult<std::string> read_event_name(const Call& call) {
  auto event = read_arg<std::string>(call, "event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) {
    return unexpected(ArgError{"event", "an event name holds only letters, digits, `-`, `/`, `:` and `_`"});
  }
  return event;
}

}  // namespace

void add_event_commands(ShellCommandTable& table, EventListeners& listeners, EventSink& events) {
  table["event:listen"] = [&listeners](std::unique_ptr<Call> call) {
    auto event = read_event_name(*call);
    if (!event) return reject_invalid_args(*call, event.error());
    auto handler = read_arg<std::uint64_t>(*call, "handler");
    if (!handler) return reject_invalid_args(*call, handler.error());
    listeners.listen(*event, *handler, keep_bound(call->args()));
    // The page's handler id doubles as the subscription's id: what is answered here comes back as
    // "eventId" in event:unlisten.
    call->resolve(std::to_string(*handler));
  };
  table["event:unlisten"] = [&listeners](std::unique_ptr<Call> call) {
    auto event = read_event_name(*call);
    if (!event) return reject_invalid_args(*call, event.error());
    auto id = read_arg<std::uint64_t>(*call, "eventId");
    if (!id) return reject_invalid_args(*call, id.error());
    // The result is not looked at, so removing a handler that is not listening also answers null.
    listeners.unlisten(*event, *id);
    call->resolve("null");
  };
  table["event:emit"] = [&events](std::unique_ptr<Call> call) {
    auto event = read_event_name(*call);
    if (!event) return reject_invalid_args(*call, event.error());
    events.emit(*event, payload_text(*call));
    call->resolve("null");
  };
  table["event:emit_to"] = [&events](std::unique_ptr<Call> call) {
    auto target = read_arg<std::string>(*call, "target");
    if (!target) return reject_invalid_args(*call, target.error());
    auto event = read_event_name(*call);
    if (!event) return reject_invalid_args(*call, event.error());
    // Another target is no error: nothing is sent and the call still answers null.
    if (*target == kMainWindowLabel) events.emit(*event, payload_text(*call));
    call->resolve("null");
  };
}

}  // namespace harbinet::shell
