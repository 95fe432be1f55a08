/*
 * Carries out the page's exit and restart commands and holds the helpers a restart relies on. The
 * commands only answer the call and pass the wish to the host; neither ends the process itself.
 * running_executable yields the path that restart_process can take as its first candidate, which
 * then merges the environment and tries to exec. close_descriptors_on_exec only sets flags, so the
 * descriptors stay usable here until an exec closes them.
 */
#include "src/shell/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "src/commands/args.h"

namespace harbinet::shell {

namespace {

class ProcessPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "process"; }
  void add_commands(ShellCommandTable& table, ShellHost& host) override {
    table["process:exit"] = [&host](std::unique_ptr<Call> call) {
      int code = 0;
      // An absent or null code leaves 0. Otherwise 3 passes, while 3.0 and 2147483648 are refused
      // and the loop keeps running.
      if (const nlohmann::json* v = find_arg(*call, "code"); v != nullptr && !v->is_null()) {
        if (!v->is_number_integer() || v->get<std::int64_t>() < INT_MIN || v->get<std::int64_t>() > INT_MAX) {
          return reject_invalid_args(*call, ArgError{"code", "invalid type: expected i32"});
        }
        code = static_cast<int>(v->get<std::int64_t>());
      }
      call->resolve("null");
      host.request_exit(code);
    };
    table["process:restart"] = [&host](std::unique_ptr<Call> call) {
      call->resolve("null");
      host.request_restart();
    };
  }
};

}  // namespace

std::unique_ptr<ShellPlugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel without CLOSE_RANGE_CLOEXEC: one descriptor at a time.
  std::error_code ec;
  // Collected first, changed afterwards: the listing has a descriptor of its own, which is closed
  // again by the second loop, where F_GETFD fails for it.
  std::vector<int> fds;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = std::atoi(it->path().filename().c_str());
    if (fd > 2) fds.push_back(fd);
  }
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::string restart_process(const std::filesystem::path& program, char* const* argv,
                            const std::vector<std::string>& extra) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the '=': an extra "A=1" drops an inherited "A=0" but keeps "AB=0".
    for (const std::string& x : extra) replaced = replaced || std::string_view(x).substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(*e);
  }
  // These pointers borrow from `extra`, which must stay unchanged until execve has run.
  for (const std::string& x : extra) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  std::string why;
  for (const std::filesystem::path& candidate : {program, std::filesystem::path("/proc/self/exe")}) {
    if (candidate.empty()) continue;
    ::execve(candidate.c_str(), argv, env.data());
    // Reached only on failure, as a successful execve does not return. The text is built before
    // logging, which could change errno.
    const std::string failure = "cannot start " + candidate.string() + ": " + std::strerror(errno);
    spdlog::error("the restart {}", failure);
    // Flushed now, because the next candidate may replace the image along with any buffered lines.
    spdlog::default_logger()->flush();
    if (!why.empty()) why += "; ";
    why += failure;
  }
  return why;
}

}  // namespace harbinet::shell
