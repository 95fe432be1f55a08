#pragma once
// Shared by the workspace store tests: a scratch folder per test, file
// helpers, and a trash home for the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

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

// Keeps a test that opens a FIFO bounded: should the code under test wait on
// it after all, the FIFO is opened from the other side after a grace
// period (O_RDWR counts as reader and writer), which ends the wait, so the
// test fails instead of hanging.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(fs::path fifo, std::chrono::milliseconds grace = std::chrono::seconds(5))
      : thread_([this, fifo = std::move(fifo), grace] {
          const auto deadline = std::chrono::steady_clock::now() + grace;
          while (!done_.load()) {
            if (std::chrono::steady_clock::now() >= deadline) {
              const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FifoUnblocker() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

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
