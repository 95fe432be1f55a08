#pragma once
// Shell plugins and what they reach. A plugin contributes shell commands
// ("dialog:open", "updater:check", ...), may act while the application is
// built (the single-instance check ends a second launch there), and hears
// when the window exists and when the event loop has ended.
//
// Shell commands run on the GTK main thread, where the page's calls arrive;
// one that waits for something (a dialog, a download) keeps the call and
// answers it later, from any thread.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "src/commands/call.h"

namespace harbinet {
class AppState;
class Runtime;
}  // namespace harbinet

namespace harbinet::shell {

struct AppContext;
class PermissionSet;
class EventListeners;

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual const AppContext& context() const = 0;
  virtual PermissionSet& permissions() = 0;
  // The window with that label, or null.
  virtual GtkWindow* window(std::string_view label) = 0;
  // Null until the set-up step has registered it.
  virtual AppState* state() = 0;
  virtual Runtime& runtime() = 0;
  virtual EventSink& events() = 0;
  virtual EventListeners& listeners() = 0;
  // The per-user application directory, once set-up has resolved it.
  virtual const std::optional<std::filesystem::path>& app_dir() const = 0;
  // Started by WebKitWebDriver (--automation).
  virtual bool automation() const = 0;
  // Ends the event loop; after the exit handler the process exits with
  // `code`, or starts itself anew.
  virtual void request_exit(int code) = 0;
  virtual void request_restart() = 0;
  // Whether the loop's end starts the program anew (its plugins' exit steps
  // may hand something over to the next image).
  virtual bool restart_requested() const { return false; }
  // An environment variable for the restarted image only (set in the exec,
  // not in this process, whose other threads may read the environment).
  virtual void pass_to_restart(std::string name, std::string value) { (void)name, (void)value; }
};

using ShellCommand = std::function<void(std::unique_ptr<Call>)>;
using ShellCommandTable = std::map<std::string, ShellCommand, std::less<>>;

struct InitOutcome {
  enum class Kind { Continue, Exit, Fail };
  Kind kind = Kind::Continue;
  int exit_code = 0;
  std::string error;  // Fail: why the application cannot be built

  static InitOutcome proceed() { return {}; }
  static InitOutcome exit(int code) { return {Kind::Exit, code, {}}; }
  static InitOutcome fail(std::string why) { return {Kind::Fail, 0, std::move(why)}; }
};

class ShellPlugin {
 public:
  virtual ~ShellPlugin() = default;
  virtual std::string_view name() const = 0;
  // While the application is built, in registration order, before the
  // set-up step.
  virtual InitOutcome init(ShellHost&) { return InitOutcome::proceed(); }
  // Adds this plugin's commands; they may keep `host`, which outlives them.
  virtual void add_commands(ShellCommandTable&, ShellHost&) {}
  // Once window "main" exists.
  virtual void window_created(ShellHost&, GtkWindow*) {}
  // After the exit handler, in reverse registration order.
  virtual void exited(ShellHost&) {}
};

}  // namespace harbinet::shell
