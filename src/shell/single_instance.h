#pragma once
// One running Harbinet per user. The first launch holds an exclusive lock on
// "instance.lock" and listens on the Unix-domain socket "instance.sock",
// both in $XDG_RUNTIME_DIR/dev.harbinet.app (or, without a runtime folder,
// the per-user application folder), so no D-Bus session is needed. A later
// launch finds the lock taken, connects, sends one request line and waits
// (boundedly) for the answer line, then ends; the first brings its window
// forward. Nothing else travels: the second launch's arguments and working
// directory are not sent.
//
//   second launch -> first:  "harbinet-instance/1 show main\n"
//   first -> second launch:  "shown\n"   ("unknown\n" for anything else)
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "model/result.h"

namespace harbinet::shell {

inline constexpr std::string_view kInstanceShowRequest = "harbinet-instance/1 show main";
inline constexpr std::string_view kInstanceShownReply = "shown";
inline constexpr std::string_view kInstanceUnknownReply = "unknown";
// Longest request line read; a longer one is unknown.
inline constexpr std::size_t kInstanceMaxLine = 256;

enum class InstanceRequest { Show, Unknown };

// `line` without its end of line.
InstanceRequest parse_instance_request(std::string_view line);
// The answer line (without end of line) to a request.
std::string_view instance_reply(InstanceRequest request);

struct InstancePaths {
  std::filesystem::path dir;
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// In `dir`; none when the socket path would not fit a socket address.
std::optional<InstancePaths> instance_paths_in(const std::filesystem::path& dir);
// $XDG_RUNTIME_DIR/dev.harbinet.app when that variable names an absolute
// folder, else the per-user application folder; none when neither exists.
std::optional<InstancePaths> default_instance_paths();

// A restart hands the claim over to the next image of the process: the
// locked descriptor and the listener stay open across the exec, named in
// this variable ("<lock fd>,<listener fd>"), and the next image takes them
// up, so there is no moment in which another launch could take the lock
// and the restarted program would end as a second launch.
inline constexpr const char* kInstanceHandoverVariable = "HARBINET_INSTANCE_FDS";

// The first instance's listener, served on a GLib main context.
class InstanceServer {
 public:
  virtual ~InstanceServer() = default;
  // Stops serving and keeps the lock and the listener open across the next
  // exec, for the restarted image; answers the value of
  // kInstanceHandoverVariable that names them to it. The destructor then
  // leaves both alone.
  virtual std::string hand_over() = 0;
};

struct InstanceClaim {
  bool primary = false;
  std::unique_ptr<InstanceServer> server;  // primary only
};

// Takes the lock or finds it taken; a restarted image first takes up what
// its previous image handed over (when the descriptors are still the lock
// file and a listening socket). The primary listens on `context` (null:
// the default one) and calls `on_show` there for each show request. Fails
// when the folder, lock or socket cannot be made.
Result<InstanceClaim, std::string> claim_instance(const InstancePaths& paths, GMainContext* context,
                                                  std::function<void()> on_show);

// The second launch's side: asks the first to show its window. True when it
// answered "shown" within `bound`.
bool ask_primary_to_show(const InstancePaths& paths, std::chrono::milliseconds bound);

class ShellPlugin;
// Plugin 3: claims the instance while the application is built; a second
// launch asks the first to show window "main" and ends with code 0.
std::unique_ptr<ShellPlugin> make_single_instance_plugin();

}  // namespace harbinet::shell
