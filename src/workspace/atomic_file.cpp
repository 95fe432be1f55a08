#include "src/workspace/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace harbinet {

namespace fs = std::filesystem;

namespace {

Unexpected<AppError> io_errno(int err) { return unexpected(AppError::io(io_error_text(err))); }

// One turn per target path: a writer waits while another writer of the same
// path is inside write_file_atomic. Entries live only while in use.
class PathTurns {
 public:
  class Turn {
   public:
    Turn(PathTurns& owner, std::string key) : owner_(owner), key_(std::move(key)) { owner_.acquire(key_); }
    ~Turn() { owner_.release(key_); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    PathTurns& owner_;
    std::string key_;
  };

 private:
  struct Entry {
    bool busy = false;
    std::size_t waiting = 0;
  };

  void acquire(const std::string& key) {
    std::unique_lock lock(mutex_);
    Entry& e = entries_[key];
    ++e.waiting;
    freed_.wait(lock, [&] { return !e.busy; });
    --e.waiting;
    e.busy = true;
  }

  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      it->second.busy = false;
      if (it->second.waiting == 0) entries_.erase(it);
    }
    freed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, Entry> entries_;  // node-based: references stay valid
};

PathTurns& path_turns() {
  static PathTurns turns;
  return turns;
}

// The key under which writers of one target take turns.
std::string turn_key(const fs::path& target) {
  std::error_code ec;
  fs::path abs = fs::absolute(target, ec);
  if (ec) abs = target;
  return abs.lexically_normal().string();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the outcome (a late write error shows up here).
  int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Flushes the folder entry of the rename; file systems that cannot sync a
// folder are not a failure of the write.
void sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

AppResult<Unit> write_file_atomic(const fs::path& dir, std::string_view file_name, std::string_view bytes,
                                  unsigned mode) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_errno(ec.value());

  const fs::path target = dir / std::string(file_name);
  const fs::path temp = dir / (std::string(file_name) + ".tmp");
  PathTurns::Turn turn(path_turns(), turn_key(target));

  // A fresh file each time: the mode applies even when an old temporary
  // file was left behind, and a link planted at the name is not followed.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return io_errno(errno);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return io_errno(errno);
  if (const int err = write_all(fd.get(), bytes); err != 0) return io_errno(err);
  if (::fsync(fd.get()) != 0) return io_errno(errno);
  if (fd.close_now() != 0) return io_errno(errno);

  if (::rename(temp.c_str(), target.c_str()) != 0) return io_errno(errno);
  sync_dir(dir);
  return Unit{};
}

}  // namespace harbinet
