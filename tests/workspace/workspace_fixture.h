#pragma once
// Shared by the workspace store tests: a scratch folder per test, file
// helpers, and a trash home for the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace harbinet::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return fs::path(made);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One scratch workspace root per test, removed afterwards.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = make_temp_dir("harbinet-ws-test"); root_ = base_ / "ws"; }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base_, ec);
  }
  fs::path collections() const { return root_ / "collections"; }

  fs::path base_;
  fs::path root_;
};

// GIO takes the trash from $XDG_DATA_HOME and only uses it for files on the
// same file system as $HOME; both are cached at first use, so the process
// gets one trash home beside the scratch folders, set before any trash call.
inline const fs::path& trash_home() {
  struct Home {
    fs::path path = make_temp_dir("harbinet-trash-home");
    Home() {
      ::setenv("HOME", path.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    }
    ~Home() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static Home home;
  return home.path;
}

}  // namespace harbinet::testing
