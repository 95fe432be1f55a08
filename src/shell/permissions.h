#pragma once
// Which shell commands a window may call. The shell's own commands are named
// "<group>:<command>" ("dialog:open", "event:listen"); a capability grants a
// list of permissions to windows by label, and each permission stands for a
// fixed set of commands. The application's own commands (the dispatcher's
// table) are not governed by this set: they are always reachable.
//
// Window "main" starts with one capability, "default". The set-up step adds
// "direct-updater" (updater and process control) at run time.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/result.h"

namespace harbinet::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDirectUpdaterCapability = "direct-updater";

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // labels
  std::vector<std::string> permissions;  // e.g. "dialog:default"
};

// The commands a permission stands for; none for an unknown identifier.
std::optional<std::vector<std::string_view>> permission_commands(std::string_view permission);

// The URL scopes of "opener:open_url": "mailto:*", "tel:*", "http://*",
// "https://*"; the scheme is matched without case.
bool url_in_opener_scope(std::string_view url);

class PermissionSet {
 public:
  PermissionSet() = default;
  PermissionSet(const PermissionSet& other);
  PermissionSet& operator=(const PermissionSet& other);

  // Window "main" with its static capability "default".
  static PermissionSet for_main_window();
  // The run-time capability "direct-updater": window "main", permissions
  // "updater:default" then "process:default".
  static Capability direct_updater_capability();

  // Adds a capability; fails, changing nothing, for an unknown permission,
  // a capability without windows or an identifier already added.
  Result<std::monostate, std::string> add_capability(const Capability& capability);

  // Whether `window` may call the shell command `command`.
  bool allows(std::string_view window, std::string_view command) const;
  std::vector<std::string> allowed_commands(std::string_view window) const;
  bool has_capability(std::string_view identifier) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> capabilities_;
  std::map<std::string, std::set<std::string>, std::less<>> allowed_;  // window -> commands
};

// The plain text a refused call is answered with.
std::string not_allowed_text(std::string_view command, std::string_view window);

}  // namespace harbinet::shell
