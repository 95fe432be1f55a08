/*
 * Decides which shell commands each window may call. A capability is expanded once, when it is
 * added: its permissions are looked up in a fixed table and the resulting command names are merged
 * into one set per window. A later check is then only a lookup of window and command, with no need
 * to go back to the capability. One mutex guards both the identifiers and the command sets, and
 * copying a set takes it too.
 */
#include "src/shell/permissions.h"

#include <utility>
#include <variant>

#include "model/text.h"

namespace harbinet::shell {

namespace {

// The views point at string literals, which live as long as the program, so copies of a row's
// commands can be handed out freely.
struct PermissionRow {
  std::string_view identifier;
  std::vector<std::string_view> commands;
};

// Built on the first call and unchanged afterwards. A shell command has to be listed in some row
// before any capability can grant it; otherwise the router refuses it even when it is registered.
const std::vector<PermissionRow>& permission_rows() {
  static const std::vector<PermissionRow> rows = {
      {"event:default", {"event:emit", "event:emit_to", "event:listen", "event:unlisten"}},
      {"path:default",
       {"path:basename", "path:dirname", "path:extname", "path:is_absolute", "path:join", "path:normalize",
        "path:resolve", "path:resolve_directory", "path:resolve_external_bin"}},
      {"dialog:default", {"dialog:message", "dialog:open", "dialog:save"}},
      {"opener:default", {"opener:open_url", "opener:reveal_item_in_dir"}},
      {"updater:default", {"updater:check", "updater:download", "updater:install", "updater:download_and_install"}},
      {"process:default", {"process:exit", "process:restart"}},
  };
  return rows;
}

Capability default_capability() {
  return Capability{"default",
                    {std::string(kMainWindowLabel)},
                    {"event:default", "path:default", "dialog:default", "opener:default"}};
}

}  // namespace

std::optional<std::vector<std::string_view>> permission_commands(std::string_view permission) {
  for (const PermissionRow& row : permission_rows()) {
    if (row.identifier == permission) return row.commands;
  }
  return std::nullopt;
}

// Only the start of the text is compared: "TEL:123" passes through "tel:", while "http:/x" lacks
// the second slash, matches no prefix and is refused.
bool url_in_opener_scope(std::string_view url) {
  static constexpr std::string_view kPrefixes[] = {"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : kPrefixes) {
    if (url.size() >= prefix.size() && iequals_ascii(url.substr(0, prefix.size()), prefix)) return true;
  }
  return false;
}

// Written by hand because a mutex cannot be copied. Only the source is locked, as no other thread
// can know the new object yet.
PermissionSet::PermissionSet(const PermissionSet& other) {
  std::lock_guard lock(other.mutex_);
  capabilities_ = other.capabilities_;
  allowed_ = other.allowed_;
}

PermissionSet& PermissionSet::operator=(const PermissionSet& other) {
  // Without this check, assigning an object to itself would lock the same mutex twice.
  if (this == &other) return *this;
  // Takes both locks without a fixed order between them, so a = b on one thread and b = a on
  // another cannot deadlock.
  std::scoped_lock lock(mutex_, other.mutex_);
  capabilities_ = other.capabilities_;
  allowed_ = other.allowed_;
  return *this;
}

// The result of the add is dropped because it cannot be a refusal: the set is new, and the default
// capability names a window and only permissions found in the table.
PermissionSet PermissionSet::for_main_window() {
  PermissionSet set;
  (void)set.add_capability(default_capability());
  return set;
}

Capability PermissionSet::direct_updater_capability() {
  return Capability{std::string(kDirectUpdaterCapability),
                    {std::string(kMainWindowLabel)},
                    {"updater:default", "process:default"}};
}

Result<std::monostate, std::string> PermissionSet::add_capability(const Capability& capability) {
  if (capability.windows.empty()) return unexpected("capability " + capability.identifier + " names no window");
  // Every permission is resolved before anything is stored, so an unknown one in the middle of the
  // list leaves the set untouched.
  std::vector<std::string_view> commands;
  for (const std::string& permission : capability.permissions) {
    auto resolved = permission_commands(permission);
    if (!resolved) return unexpected("unknown permission " + permission + " in capability " + capability.identifier);
    commands.insert(commands.end(), resolved->begin(), resolved->end());
  }
  std::lock_guard lock(mutex_);
  // The insert tests and records the identifier in one step under the lock, so two threads adding
  // the same capability cannot both succeed.
  if (!capabilities_.insert(capability.identifier).second) {
    return unexpected("capability " + capability.identifier + " is already added");
  }
  // Grants add up: a window named by several capabilities may call the union of their commands,
  // and a command granted twice is held once.
  for (const std::string& window : capability.windows) {
    auto& set = allowed_[window];
    for (std::string_view c : commands) set.emplace(c);
  }
  return std::monostate{};
}

bool PermissionSet::allows(std::string_view window, std::string_view command) const {
  std::lock_guard lock(mutex_);
  const auto it = allowed_.find(window);
  if (it == allowed_.end()) return false;
  // The outer map can search by view, but the inner set has no transparent comparison and needs a
  // real string.
  return it->second.count(std::string(command)) != 0;
}

std::vector<std::string> PermissionSet::allowed_commands(std::string_view window) const {
  std::lock_guard lock(mutex_);
  const auto it = allowed_.find(window);
  if (it == allowed_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

bool PermissionSet::has_capability(std::string_view identifier) const {
  std::lock_guard lock(mutex_);
  return capabilities_.count(std::string(identifier)) != 0;
}

// For "process:exit" and "main" this gives "Command process:exit not allowed for window main".
std::string not_allowed_text(std::string_view command, std::string_view window) {
  std::string out = "Command ";
  out += command;
  out += " not allowed for window ";
  out += window;
  return out;
}

}  // namespace harbinet::shell
