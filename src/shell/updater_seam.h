#pragma once
// Plugin 1, the updater. Its commands ("updater:check", "updater:download",
// "updater:install", "updater:download_and_install") are allowed once the
// set-up step has added the capability "direct-updater". The plugin reads
// its endpoint and public key from host.context().updater; long work runs
// on host.runtime() and reports progress on a channel the page passes in
// (Call::channel), and the call is answered from there.
//
// make_updater_plugin is defined by the updater's own source; until that
// lands, updater_seam.cpp gives a plugin without commands (every updater
// command is then answered "Command … not found").
#include <memory>

#include "src/shell/plugin.h"

namespace harbinet::shell {

std::unique_ptr<ShellPlugin> make_updater_plugin();

}  // namespace harbinet::shell
