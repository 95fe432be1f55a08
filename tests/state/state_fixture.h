/*
 * Gives each test a fresh folder under the system's temporary directory and removes it afterwards,
 * with the path helpers working on any file in it. dir_ is left uncreated so that tests can start
 * without an application folder; spit creates it when a test plants a file.
 */
#pragma once
// A scratch application folder per test and small file helpers.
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

// A missing file reads as an empty string, so check existence where that matters.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // lstat looks at a link itself, not its target. The mask drops the file type: 0100600 gives
  // 0600.
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class AppDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "harbinet-state-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    dir_ = base_ / "app";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path settings_file() const { return dir_ / "settings.json"; }

  fs::path base_;
  fs::path dir_;  // the application folder (not created)
};

// The default settings as the settings file holds them.
inline constexpr const char* kDefaultSettingsFile =
    "{\n"
    "  \"theme\": \"light\",\n"
    "  \"locale\": \"zh-CN\",\n"
    "  \"workspacePath\": \"\",\n"
    "  \"defaultTimeoutMs\": 15000,\n"
    "  \"followRedirects\": true,\n"
    "  \"proxyPort\": 8899,\n"
    "  \"mockPort\": 9099,\n"
    "  \"proxyExcludeHosts\": [\n"
    "    \"*.harbinet.dev\",\n"
    "    \"*.local\"\n"
    "  ]\n"
    "}\n";

}  // namespace harbinet::testing
