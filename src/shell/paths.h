#pragma once
// The shell core's path commands, on POSIX paths (lexical unless said):
//   "path:join" {paths: [text]}          the parts joined and normalised
//   "path:normalize" {path}              "." and ".." folded, no trailing "/"
//   "path:resolve" {paths: [text]}       joined onto the working folder
//   "path:basename" {path, ext?}         the last part, without ext when it ends so
//   "path:dirname" {path}                all but the last part
//   "path:extname" {path}                the extension without its dot
//   "path:is_absolute" {path}            bool
//   "path:resolve_directory" {directory, path?}  a named base folder ("home",
//       "temp", "appData", "appLog", "download", ...), with path joined on
// A path with no such part is rejected with a plain text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "src/shell/plugin.h"

namespace harbinet::shell {

std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);
Result<std::string, std::string> path_basename(std::string_view path, std::optional<std::string_view> ext);
Result<std::string, std::string> path_dirname(std::string_view path);
Result<std::string, std::string> path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);
// A named base folder; none for an unknown name or one this user lacks.
std::optional<std::string> base_directory(std::string_view name);

void add_path_commands(ShellCommandTable& table);

}  // namespace harbinet::shell
