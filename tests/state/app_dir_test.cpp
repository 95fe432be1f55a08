/*
 * Checks how default_app_dir() picks the data folder from XDG_DATA_HOME and HOME, with a guard
 * object that sets each variable and puts the old value back when its scope ends.
 */
#include "src/state/app_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace harbinet {
namespace {

// Sets or clears an environment variable for one test and restores it.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string because the pointer from getenv may go stale once setenv changes the
    // variable.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDir, FollowsXdgDataHomeElseTheHomeFolder) {
  struct Case {
    const char* xdg;
    const char* expected;
  };
  // Only an absolute XDG_DATA_HOME counts: unset, empty and relative values fall back to
  // .local/share under HOME.
  const Case cases[] = {
      {"/data/xdg", "/data/xdg/dev.harbinet.app"},
      {nullptr, "/home/tester/.local/share/dev.harbinet.app"},
      {"", "/home/tester/.local/share/dev.harbinet.app"},
      {"relative/dir", "/home/tester/.local/share/dev.harbinet.app"},
  };
  EnvVar home("HOME", "/home/tester");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    EnvVar xdg("XDG_DATA_HOME", c.xdg);
    auto dir = default_app_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->string(), c.expected);
  }
}

}  // namespace
}  // namespace harbinet
