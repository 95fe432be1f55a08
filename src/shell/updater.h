#pragma once
// Plugin 1, the updater. Its commands are allowed once the set-up step has
// added the capability "direct-updater":
//
//   "updater:check" {timeout?}        timeout in ms (15000). Answers null when
//        this build is up to date, else
//        {rid, currentVersion, version, date, body}: rid names the update
//        found for the commands below (a positive integer, never reused in
//        this process), date is the release's pub_date or null, body its notes.
//   "updater:download" {rid, onEvent}  downloads the update and checks its
//        signature; keeps the verified bytes under rid. Answers null.
//   "updater:install" {rid}           puts the verified bytes kept under rid
//        in place of the executable. Answers null.
//   "updater:download_and_install" {rid, onEvent}  both; answers null once
//        installed.
//
// onEvent is a channel; a download sends on it, in order,
//   {"event":"Started","data":{"contentLength":n|null}}
//   {"event":"Progress","data":{"chunkLength":n}}      for each piece
//   {"event":"Finished"}                               the download is complete
//
// A failure rejects with a plain text. Only one download or install runs per
// rid at a time; another is refused while it runs. Nothing is written before
// the bytes have passed the signature check, and with no public key
// configured nothing is installed at all.
//
// The manifest URL is the first of host.context().updater.endpoints, the key
// host.context().updater.pubkey, both read when a command runs. The work
// runs on host.runtime(); the commands themselves return at once.
#include <filesystem>
#include <memory>
#include <string>

#include "src/shell/plugin.h"

namespace harbinet::shell {

struct UpdaterPluginOptions {
  // The file an update replaces (links followed when installing). Empty: the
  // running executable, found through /proc/self/exe when the plugin is made.
  std::filesystem::path install_target;
  // The version a release must be newer than.
  std::string current_version{HARBINET_VERSION};
};

std::unique_ptr<ShellPlugin> make_updater_plugin();
std::unique_ptr<ShellPlugin> make_updater_plugin(UpdaterPluginOptions options);

}  // namespace harbinet::shell
