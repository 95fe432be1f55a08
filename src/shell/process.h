#pragma once
// Plugin 2, process control (used after an update):
//   "process:exit" {code?}   ends the event loop; the process exits with code (0)
//   "process:restart"        ends the event loop and starts the program anew
// Both answer null, then end the loop once what is queued for the page
// has gone; the exit handler runs before the process ends.
#include <memory>

#include "src/shell/plugin.h"

namespace harbinet::shell {

std::unique_ptr<ShellPlugin> make_process_plugin();

}  // namespace harbinet::shell
