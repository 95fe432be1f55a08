// The engine's settings go to GTK and the web process, where a value the
// user set wins, and stay out of the programs the shell opens for the user.
#include "src/shell/engine_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace harbinet::shell {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

std::optional<std::string> launched_env(GAppLaunchContext* context, const char* name) {
  gchar** all = g_app_launch_context_get_environment(context);
  const gchar* v = g_environ_getenv(all, name);
  std::optional<std::string> out = v == nullptr ? std::nullopt : std::optional<std::string>(v);
  g_strfreev(all);
  return out;
}

TEST(EngineEnvironment, AddedForUsKeptFromLaunchedProgramsAndTheUsersOwnWin) {
  ::unsetenv("HARBINET_GL");
  ::unsetenv("GDK_GL");
  ::setenv("JSC_useGenerationalGC", "true", 1);  // the user's own
  set_engine_environment();
  EXPECT_EQ(env("GDK_GL"), "disable");
  EXPECT_EQ(env("JSC_useGenerationalGC"), "true");

  GAppLaunchContext* context = g_app_launch_context_new();
  keep_engine_environment_out(context);
  EXPECT_EQ(launched_env(context, "GDK_GL"), std::nullopt);
  EXPECT_EQ(launched_env(context, "JSC_useGenerationalGC"), "true");
  g_object_unref(context);
}

TEST(EngineEnvironment, GlAskedForLeavesGtkAlone) {
  ::setenv("HARBINET_GL", "1", 1);
  ::unsetenv("GDK_GL");
  ::unsetenv("JSC_useGenerationalGC");
  EXPECT_TRUE(page_uses_gl());
  set_engine_environment();
  EXPECT_EQ(env("GDK_GL"), std::nullopt);
  EXPECT_EQ(env("JSC_useGenerationalGC"), "false");
  ::setenv("HARBINET_GL", "0", 1);
  EXPECT_FALSE(page_uses_gl());
}

}  // namespace
}  // namespace harbinet::shell
