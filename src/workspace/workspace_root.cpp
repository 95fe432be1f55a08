#include "src/workspace/workspace_root.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "model/text.h"

namespace harbinet {

namespace {

// An environment variable that names an absolute folder, or none. A relative
// value would make the folder depend on the current directory.
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return nullptr;
  return v;
}

}  // namespace

std::filesystem::path temp_workspace_root() {
  if (const char* runtime = absolute_env("XDG_RUNTIME_DIR")) {
    return std::filesystem::path(runtime) / "harbinet-workspace";
  }
  const char* tmp = absolute_env("TMPDIR");
  std::filesystem::path base(tmp != nullptr ? tmp : "/tmp");
  return base / ("harbinet-workspace-" + std::to_string(static_cast<unsigned long>(::getuid())));
}

std::filesystem::path workspace_root(const AppSettings& settings) {
  if (!is_blank(settings.workspacePath)) return std::filesystem::path(settings.workspacePath);
  return temp_workspace_root();
}

}  // namespace harbinet
