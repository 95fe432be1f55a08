#pragma once
// The desktop shell's entry: run() takes the process from main() to the end
// of the event loop.
//
//   1. register the plugins, in this order: updater, process control, single
//      instance, logging, native dialogs, opener; install the set-up step
//      and the dispatcher;
//   2. build the application context on a thread with an 8 MiB stack
//      ("unable to create thread with 8MiB stack" if it cannot be made; a
//      context that fails: a line on standard error and exit code 101);
//   3. build the application: the plugins' start (a second launch ends here),
//      GTK, the set-up step (capability "direct-updater", the application
//      folder, AppState, the start-up log record), then window "main" on
//      index.html ("error while building Harbinet application: …" and exit
//      code 101 on failure);
//   4. run the event loop; when it ends the exit handler runs
//      AppState::shutdown_all, the runtime's threads are joined, and the
//      process exits.
//
// Options: --automation (started by WebKitWebDriver), --help, --version.
#include "src/shell/assets.h"

namespace harbinet::shell {

inline constexpr int kBuildFailureExitCode = 101;
// A restart that could start neither the installed file nor the running
// program's own image (the reasons are in the log and on standard error).
inline constexpr int kRestartFailureExitCode = 102;

int run(int argc, char** argv, const AssetTable& assets);

}  // namespace harbinet::shell
