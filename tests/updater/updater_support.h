#pragma once
// Helpers for the updater tests: key pairs and signatures made by Debian's
// minisign in a private folder, and small file helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/http/http_test_support.h"

extern char** environ;

namespace harbinet::updater_testing {

namespace fs = std::filesystem;

// Runs a program found on PATH with its output to `log`; its exit code, or
// -1 when it could not be started.
inline int run_program(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The line of `text` at `index` (0-based, lines ended by LF).
inline std::string line_of(const std::string& text, std::size_t index) {
  std::istringstream in(text);
  std::string line;
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, line);
  return line;
}

inline std::string replace_line(const std::string& text, std::size_t index, const std::string& with) {
  std::istringstream in(text);
  std::string line, out;
  for (std::size_t i = 0; std::getline(in, line); ++i) out += (i == index ? with : line) + "\n";
  return out;
}

// A minisign key pair without a password in `dir`.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string public_text;  // the public-key file's two lines
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  const int rc = run_program({"minisign", "-G", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()},
                             dir / "minisign.log");
  EXPECT_EQ(rc, 0) << "minisign -G failed (scripts/setup installs minisign): " << read_file(dir / "minisign.log");
  k.public_text = read_file(k.public_file);
  return k;
}

// The trusted comment of a release's signature: "harbinet <version> <file>".
inline std::string release_comment(const std::string& version, const std::string& file) {
  return "harbinet " + version + " " + file;
}

// Signs `file` with minisign and answers the signature file's text. `mode`:
// "-H" (prehashed, minisign's default) or "-l" (legacy, not prehashed). The
// trusted comment names release 0.3.0 and the file's name unless given.
inline std::string sign_file(const KeyPair& key, const fs::path& file, const std::string& mode,
                             std::string trusted_comment = {}) {
  if (trusted_comment.empty()) trusted_comment = release_comment("0.3.0", file.filename().string());
  const fs::path sig = file.string() + ".minisig";
  const fs::path log = file.parent_path() / "minisign.log";
  std::vector<std::string> argv{"minisign", "-S"};
  if (!mode.empty()) argv.push_back(mode);
  for (const std::string& a : {std::string("-s"), key.secret_file.string(), std::string("-t"), trusted_comment,
                               std::string("-x"), sig.string(), std::string("-m"), file.string()}) {
    argv.push_back(a);
  }
  const int rc = run_program(argv, log);
  EXPECT_EQ(rc, 0) << "minisign -S failed: " << read_file(log);
  return read_file(sig);
}

// Folder entries by name, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A release site for the update tests: www/ is served by update_server.py
// on 127.0.0.1; it holds harbinet-0.3.0 (payload_, signed with ours_ as
// signature_) and harbinet-0.3.0-tampered (one byte changed after signing).
// app/harbinet, "old build", stands for the installed executable an update
// replaces. keys/ holds two key pairs, ours_ and other_.
class ReleaseSiteTest : public ::testing::Test {
 protected:
  ReleaseSiteTest(std::size_t payload_bytes, fs::perms app_mode)
      : payload_bytes_(payload_bytes), app_mode_(app_mode) {}

  void SetUp() override {
    www_ = dir_.path() / "www";
    app_ = dir_.path() / "app";
    fs::create_directories(www_);
    fs::create_directories(app_);
    fs::create_directories(dir_.path() / "keys");
    ours_ = make_key_pair(dir_.path() / "keys", "ours");
    other_ = make_key_pair(dir_.path() / "keys", "other");

    payload_ = "\x7f" "ELF harbinet 0.3.0\n";
    for (std::size_t i = 0; payload_.size() < payload_bytes_; ++i) payload_ += static_cast<char>(i * 13);
    harbinet::testing::write_file(www_ / "harbinet-0.3.0", payload_);
    signature_ = sign_file(ours_, www_ / "harbinet-0.3.0", "-H");
    std::string tampered = payload_;
    tampered[payload_.size() / 2] ^= 1;
    harbinet::testing::write_file(www_ / "harbinet-0.3.0-tampered", tampered);

    harbinet::testing::write_file(app_ / "harbinet", "old build");
    fs::permissions(app_ / "harbinet", app_mode_);

    port_ = harbinet::testing::free_port();
    ASSERT_TRUE(server_.start({"/usr/bin/python3", HARBINET_SOURCE_DIR "/tests/updater/update_server.py",
                               std::to_string(port_), www_.string()},
                              port_, dir_.path() / "server.log"))
        << read_file(dir_.path() / "server.log");
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void expect_nothing_installed() const {
    EXPECT_EQ(listing(app_), std::vector<std::string>{"harbinet"});
    EXPECT_EQ(read_file(app_ / "harbinet"), "old build");
  }

  harbinet::testing::TempDir dir_;
  fs::path www_, app_;
  KeyPair ours_, other_;
  std::string payload_, signature_;
  std::uint16_t port_ = 0;
  harbinet::testing::ServerProcess server_;

 private:
  std::size_t payload_bytes_;
  fs::perms app_mode_;
};

}  // namespace harbinet::updater_testing
