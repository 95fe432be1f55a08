#pragma once
// Plugin 2, process control (used after an update):
//   "process:exit" {code?}   ends the event loop; the process exits with code (0)
//   "process:restart"        ends the event loop and starts the program anew
// Both answer null, then end the loop once what is queued for the page
// has gone; the exit handler runs before the process ends.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/shell/plugin.h"

namespace harbinet::shell {

std::unique_ptr<ShellPlugin> make_process_plugin();

// The path of the running program's file, links followed; empty when it
// cannot be found. Taken at start-up: once an update has been put in place
// of the file, /proc/self/exe still names the old, replaced program, while
// this path names the new one (which a restart must start).
std::filesystem::path running_executable();

// Marks every descriptor from 3 up close-on-exec, so that neither the
// programs WebKit starts nor a restarted image inherit one by accident (the
// log file, descriptors our own launcher left open). Whatever must cross an
// exec clears the flag on its own descriptor afterwards.
void close_descriptors_on_exec();

// Replaces the process image with `program` (empty: skipped), run with
// `argv` and this process's environment with `extra` ("NAME=value") put
// over it; when that cannot be started (the file gone, not executable),
// with the running program's own image, which /proc/self/exe still reaches
// once its file has been replaced or removed: the window comes back either
// way. Returns only when neither could be started, with why.
std::string restart_process(const std::filesystem::path& program, char* const* argv,
                            const std::vector<std::string>& extra = {});

}  // namespace harbinet::shell
