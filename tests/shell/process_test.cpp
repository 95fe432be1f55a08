#include "src/shell/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace harbinet::shell {
namespace {

namespace fs = std::filesystem;

// The exit status of a child that calls restart_process(program, argv); 99
// when restart_process came back.
int restarted_status(const fs::path& program, std::vector<std::string> args,
                     const std::vector<std::string>& extra) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)restart_process(program, argv.data(), extra);
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Restart, StartsTheGivenFileElseTheRunningProgramsOwnImage) {
  const std::string self = running_executable().string();
  ASSERT_FALSE(self.empty());
  // This test program, run again, lists no test and ends with 0.
  const std::vector<std::string> again{self, "--gtest_filter=-*"};
  ::setenv("HARBINET_TEST_KEPT", "kept", 1);
  ::setenv("HARBINET_TEST_PASSED", "old", 1);
  const std::string probe = "test \"$HARBINET_TEST_KEPT $HARBINET_TEST_PASSED\" = \"kept new\" && exit 42";
  struct Case {
    fs::path program;
    std::vector<std::string> argv;
    std::vector<std::string> extra;
    int status;
  };
  const Case cases[] = {
      {"/bin/sh", {"sh", "-c", "exit 42"}, {}, 42},
      // The environment goes along, with what is passed to the new image
      // put over it (and nothing set in this process).
      {"/bin/sh", {"sh", "-c", probe}, {"HARBINET_TEST_PASSED=new"}, 42},
      {"/bin/sh", {"sh", "-c", probe}, {}, 1},
      // The installed file is gone: the window comes back from the image
      // that still runs.
      {"/nonexistent/harbinet", again, {}, 0},
      {"/dev/null", again, {}, 0},
      {"", again, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restarted_status(c.program, c.argv, c.extra), c.status) << c.program << " " << c.argv.back();
  }
  EXPECT_STREQ(std::getenv("HARBINET_TEST_PASSED"), "old");
  ::unsetenv("HARBINET_TEST_KEPT");
  ::unsetenv("HARBINET_TEST_PASSED");
}

TEST(Restart, NoDescriptorCrossesAnExecByAccident) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // without O_CLOEXEC, as a library might
  const pid_t pid = ::fork();
  if (pid == 0) {
    close_descriptors_on_exec();
    const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(pipe_fds[1]);
    ::execl("/bin/sh", "sh", "-c", probe.c_str(), static_cast<char*>(nullptr));
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the pipe reached the new image";
}

}  // namespace
}  // namespace harbinet::shell
