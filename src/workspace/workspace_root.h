#pragma once
// Where the workspace folder is: the folder the settings name, or a per-user
// folder for temporary use when they name none.
#include <filesystem>

#include "model/records.h"

namespace harbinet {

// The per-user temporary workspace folder: "$XDG_RUNTIME_DIR/harbinet-workspace"
// when XDG_RUNTIME_DIR is set (and absolute), else "harbinet-workspace-<uid>"
// in $TMPDIR (when set and absolute) or "/tmp". Only computes the path; the
// workspace store creates it with mode 0700 and refuses a folder that is a
// symbolic link or belongs to another user.
std::filesystem::path temp_workspace_root();

// The workspace folder of `settings`: their workspacePath exactly as written
// when it is not blank (empty or Unicode white space only), else
// temp_workspace_root(). Never fails.
std::filesystem::path workspace_root(const AppSettings& settings);

}  // namespace harbinet
