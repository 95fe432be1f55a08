#pragma once
// Plugin 5, native dialogs (GtkFileChooserNative, GtkMessageDialog), each
// shown modal to window "main" and answered when the user closes it:
//   "dialog:open" {directory?, multiple?, defaultPath?, title?, filters?}
//       the chosen path (a list of paths with multiple), or null if cancelled
//   "dialog:save" {defaultPath?, title?, filters?}  the chosen path or null
//   "dialog:message" {message, title?, kind?: "info"|"warning"|"error",
//       buttons?: "ok"|"okCancel"|"yesNo"}  true for OK or Yes
// filters: [{name, extensions: ["yaml", "yml"]}].
//
// For tests, which cannot work a native dialog: when HARBINET_DIALOG_ANSWER
// is set, no dialog is shown; open and save answer its value as the chosen
// path (an empty value: cancelled, null) and message answers true.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/result.h"
#include "src/shell/plugin.h"

namespace harbinet::shell {

inline constexpr std::string_view kDialogAnswerVariable = "HARBINET_DIALOG_ANSWER";

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
};

// Reads the options of "dialog:open" / "dialog:save"; the error is the
// invalid-args text for the first bad key.
Result<FileDialogOptions, std::string> read_file_dialog_options(const nlohmann::json& args, std::string_view command);

// What a dialog answered, as the command's JSON result: null when
// cancelled, one path, or (multiple) a list of paths.
std::string file_dialog_result(const std::vector<std::string>& chosen, bool multiple);

std::unique_ptr<ShellPlugin> make_dialog_plugin();

}  // namespace harbinet::shell
