#pragma once
// Plugin 2, process control (used after an update):
//   "process:exit" {code?}   ends the event loop; the process exits with code (0)
//   "process:restart"        ends the event loop and starts the program anew
// Both answer null, then end the loop once what is queued for the page
// has gone; the exit handler runs before the process ends.
#include <filesystem>
#include <memory>

#include "src/shell/plugin.h"

namespace harbinet::shell {

std::unique_ptr<ShellPlugin> make_process_plugin();

// The path of the running program's file, links followed; empty when it
// cannot be found. Taken at start-up: once an update has been put in place
// of the file, /proc/self/exe still names the old, replaced program, while
// this path names the new one (which a restart must start).
std::filesystem::path running_executable();

}  // namespace harbinet::shell
