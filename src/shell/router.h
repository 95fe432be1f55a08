#pragma once
// Where a call from the page goes. Names of the form "<group>:<command>" are
// the shell's own commands: the window's permission set must allow them,
// else the call is refused with not_allowed_text. Every other name goes to
// the application's dispatcher, whatever the permission set says; a name it
// does not know is answered with its not-found text.
#include <memory>
#include <string>

#include "src/commands/call.h"
#include "src/commands/dispatcher.h"
#include "src/shell/permissions.h"
#include "src/shell/plugin.h"

namespace harbinet::shell {

bool is_shell_command_name(std::string_view name);

class Router {
 public:
  Router(const Dispatcher& dispatcher, const ShellCommandTable& commands, const PermissionSet& permissions,
         std::string window);
  void route(std::unique_ptr<Call> call) const;

 private:
  const Dispatcher& dispatcher_;
  const ShellCommandTable& commands_;
  const PermissionSet& permissions_;
  std::string window_;
};

// The shell core's event commands: "event:listen" {event, handler} answers
// the handler id; "event:unlisten" {event, eventId} answers null;
// "event:emit" {event, payload?} and "event:emit_to" {target, event,
// payload?} send an event to the page's listeners (emit_to only when the
// target is window "main").
void add_event_commands(ShellCommandTable& table, EventListeners& listeners, EventSink& events);

}  // namespace harbinet::shell
