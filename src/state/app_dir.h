#pragma once
// The per-user application folder: $XDG_DATA_HOME/dev.harbinet.app, or
// ~/.local/share/dev.harbinet.app when XDG_DATA_HOME is unset, empty or not
// absolute. Only computes the path; nothing is created.
#include <filesystem>
#include <optional>

namespace harbinet {

// None when no home folder can be found.
std::optional<std::filesystem::path> default_app_dir();

}  // namespace harbinet
