#include "src/shell/engine_env.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace harbinet::shell {

namespace {

struct Setting {
  const char* name;
  const char* value;
  bool added = false;
};

// GDK_GL: GTK leaves GL alone (probing it loads the GL driver at start-up,
// tens of milliseconds, for a window that draws without it).
// JSC_useGenerationalGC: the page keeps capped lists of frames and entries
// that turn over many times a second under a live stream. The generational
// collector promotes whatever a list holds at each young collection, and its
// rare full collections let those dead lists pile up in the web process
// (which inherits our environment). The page's live heap is a few MiB, so
// every collection is made a full one.
std::array<Setting, 2>& settings() {
  static std::array<Setting, 2> all{{{"GDK_GL", "disable"}, {"JSC_useGenerationalGC", "false"}}};
  return all;
}

}  // namespace

bool page_uses_gl() {
  const char* gl = std::getenv("HARBINET_GL");
  if (gl == nullptr || *gl == '\0') return false;
  return std::string_view(gl) != "0";
}

void set_engine_environment() {
  const bool gl = page_uses_gl();
  for (Setting& s : settings()) {
    if (gl && std::string_view(s.name) == "GDK_GL") continue;
    if (std::getenv(s.name) != nullptr) continue;
    s.added = ::setenv(s.name, s.value, 0) == 0;
  }
}

void keep_engine_environment_out(GAppLaunchContext* context) {
  for (const Setting& s : settings()) {
    if (s.added) g_app_launch_context_unsetenv(context, s.name);
  }
}

}  // namespace harbinet::shell
