/*
 * Checks that one launch holds the claim on a directory and that later launches reach it over a
 * Unix socket. A claim takes a lock file and a socket path; its holder answers from a GLib
 * context, which the fixture runs by hand, while clients block in other threads. Destroying the
 * server gives the claim up and removes the socket. A restart instead passes the open descriptors
 * on through an environment variable, and the next claim takes them up if they fit.
 */
#include "src/shell/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace harbinet::shell {
namespace {

namespace fs = std::filesystem;

TEST(InstanceProtocol, OnlyTheExactShowLineShows) {
  struct Case {
    const char* line;
    InstanceRequest request;
  };
  // The line must match as a whole, version and window name included. One trailing carriage return
  // is tolerated, while additional words are not.
  const Case cases[] = {
      {"harbinet-instance/1 show main", InstanceRequest::Show},
      {"harbinet-instance/1 show main\r", InstanceRequest::Show},
      {"harbinet-instance/1 show other", InstanceRequest::Unknown},
      {"harbinet-instance/2 show main", InstanceRequest::Unknown},
      {"harbinet-instance/1 show main --args", InstanceRequest::Unknown},
      {"", InstanceRequest::Unknown},
      {"show", InstanceRequest::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_instance_request(c.line), c.request) << c.line;
  EXPECT_EQ(instance_reply(InstanceRequest::Show), "shown");
  EXPECT_EQ(instance_reply(InstanceRequest::Unknown), "unknown");
}

TEST(InstanceProtocol, PathsMustFitASocketAddress) {
  ASSERT_TRUE(instance_paths_in("/run/user/1000/dev.harbinet.app"));
  EXPECT_EQ(instance_paths_in("/tmp/x")->socket, fs::path("/tmp/x/instance.sock"));
  EXPECT_EQ(instance_paths_in("/tmp/x")->lock, fs::path("/tmp/x/instance.lock"));
  // The socket path would have 215 bytes: 201 for the directory and 14 for "/instance.sock". On
  // Linux sun_path holds 108, so no paths are returned instead of a truncated address.
  EXPECT_FALSE(instance_paths_in("/" + std::string(200, 'd')));
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and the tests of one run apart. The directory is
    // removed but not created here, so claim_instance has to cope with its absence.
    dir_ = fs::temp_directory_path() /
           ("hb-inst-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    paths_ = *instance_paths_in(dir_);
    context_ = g_main_context_new();
  }
  void TearDown() override {
    // Sources that are still ready get their turn before the context is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
    fs::remove_all(dir_);
  }
  // Serves the context until `done` (bounded).
  template <class F>
  void serve_until(F done) {
    // The ten seconds outlast the five that the asking threads allow themselves, so an unanswered
    // request ends with its own false result before this loop gives up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(context_, FALSE);
      // The iteration does not block, so the short sleep keeps the loop from spinning while the
      // other thread works.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  fs::path dir_;
  InstancePaths paths_;
  GMainContext* context_ = nullptr;
};

TEST_F(InstanceTest, ASecondLaunchFindsTheFirstAndAsksItToShow) {
  int shown = 0;
  auto first = claim_instance(paths_, context_, [&] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  EXPECT_TRUE(fs::exists(paths_.socket));

  // Losing the claim is a normal result and no error: the call succeeds with primary false and no
  // server, and the callback is never used.
  auto second = claim_instance(paths_, context_, [] { FAIL() << "only the first listens"; });
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->primary);
  EXPECT_EQ(second->server, nullptr);

  // The request blocks until it is answered, and the answer is given by the context that this
  // thread runs. Asking from here directly would leave nobody to serve it.
  auto asked = std::async(std::launch::async, [&] { return ask_primary_to_show(paths_, std::chrono::seconds(5)); });
  serve_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(shown, 1);

  // Once the first is gone, the next launch is the first again.
  first->server.reset();
  EXPECT_FALSE(fs::exists(paths_.socket));
  auto third = claim_instance(paths_, context_, [] {});
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->primary);
}

TEST_F(InstanceTest, AnythingButTheShowLineIsAnsweredUnknownAndIgnored) {
  int shown = 0;
  auto first = claim_instance(paths_, context_, [&] { ++shown; });
  ASSERT_TRUE(first && first->primary);

  auto talk = std::async(std::launch::async, [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths_.socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return std::string("no connect");
    const std::string line = "open /etc/passwd\n";
    (void)!::write(fd, line.data(), line.size());
    std::string answer;
    char buf[64];
    // Reading goes on until the other side closes, so the comparison below covers the complete
    // answer, with its newline and nothing after it.
    for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  });
  serve_until([&] { return talk.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_EQ(talk.get(), "unknown\n");
  EXPECT_EQ(shown, 0);
}

TEST_F(InstanceTest, ASocketLeftByACrashedLaunchIsReplaced) {
  fs::create_directories(dir_);
  {
    // A socket file nobody listens on, as a killed first launch leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths_.socket.c_str());
    // bind() creates the file and close() does not remove it. As listen() is never called, a
    // connection to it is refused, which is why the request below returns false.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  // Failing here is what tells a dead socket file from a living first launch; the mere existence
  // of the file proves nothing.
  EXPECT_FALSE(ask_primary_to_show(paths_, std::chrono::milliseconds(200)));
  bool shown = false;
  auto first = claim_instance(paths_, context_, [&] { shown = true; });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  auto asked = std::async(std::launch::async, [&] { return ask_primary_to_show(paths_, std::chrono::seconds(5)); });
  serve_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(asked.get());
  EXPECT_TRUE(shown);
}

TEST_F(InstanceTest, ASilentClientDoesNotHoldTheFirstForever) {
  int shown = 0;
  auto first = claim_instance(paths_, context_, [&] { ++shown; });
  ASSERT_TRUE(first && first->primary);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, paths_.socket.c_str());
  // The connection is opened and nothing is written, so the server holds a client whose line never
  // comes.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The first closes an idle connection after its bound; meanwhile a real
  // second launch is still served.
  auto asked = std::async(std::launch::async, [&] { return ask_primary_to_show(paths_, std::chrono::seconds(5)); });
  serve_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(asked.get());
  // The flag is set in the reader's thread and polled in this one, hence the atomic.
  std::atomic<bool> closed{false};
  auto reader = std::async(std::launch::async, [&] {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    closed = true;
    return n;
  });
  serve_until([&] { return closed.load(); });
  // A read of 0 bytes is the end of the stream: the server closed the connection without sending
  // an answer. The show count of 1 comes from the other client.
  EXPECT_EQ(reader.get(), 0);
  ::close(fd);
  EXPECT_EQ(shown, 1);
}

TEST_F(InstanceTest, ARestartKeepsTheClaimAndTheNextImageTakesItUp) {
  auto first = claim_instance(paths_, context_, [] { FAIL() << "the handed-over server no longer serves"; });
  ASSERT_TRUE(first && first->primary);
  // After hand_over() the destructor must leave both socket file and lock in place, unlike the
  // plain reset in the earlier tests. The returned text names the descriptors for the next image.
  const std::string fds = first->server->hand_over();
  first->server.reset();
  EXPECT_EQ(std::getenv(kInstanceHandoverVariable), nullptr) << "only the next image is told";

  // Between the two images the lock stays held: a launch then is a second
  // launch, and the socket is still there to ask.
  auto between = claim_instance(paths_, context_, [] {});
  ASSERT_TRUE(between) << between.error();
  EXPECT_FALSE(between->primary);
  EXPECT_TRUE(fs::exists(paths_.socket));

  ::setenv(kInstanceHandoverVariable, fds.c_str(), 1);
  // Still the same process, so the descriptors named in the variable are open, as they would be
  // after an exec that keeps them.
  int shown = 0;
  auto next = claim_instance(paths_, context_, [&] { ++shown; });
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(next->primary);
  // The variable is taken out once it is read, so programs started later do not inherit a claim
  // that is not theirs.
  EXPECT_EQ(std::getenv(kInstanceHandoverVariable), nullptr);
  auto asked = std::async(std::launch::async, [&] { return ask_primary_to_show(paths_, std::chrono::seconds(5)); });
  serve_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(shown, 1);

  // A claim that was taken up ends like a fresh one: the socket goes, and the next launch is the
  // first again.
  next->server.reset();
  EXPECT_FALSE(fs::exists(paths_.socket));
  auto after = claim_instance(paths_, context_, [] {});
  ASSERT_TRUE(after && after->primary);
}

TEST_F(InstanceTest, AHandOverThatIsNotThisClaimIsIgnored) {
  fs::create_directories(dir_);
  // A regular file that is not the lock, and a listening socket elsewhere.
  const int other_file = ::open((dir_ / "other").c_str(), O_RDWR | O_CREAT, 0600);
  const int other_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir_ / "other.sock").c_str());
  ASSERT_EQ(::bind(other_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(other_socket, 1), 0);
  // Two numbers joined by a comma, naming a regular file and a listening socket. The form and the
  // kinds are right, so the value can be refused only by comparing them with this claim's own
  // paths.
  const std::string wrong = std::to_string(other_file) + "," + std::to_string(other_socket);
  // The values run from empty, a single number and letters to pairs that parse: 1,2 are not this
  // claim's descriptors, and the 99999 pair is far above those opened here. Each must lead to a
  // fresh claim and no error.
  for (const std::string& value : {std::string(), std::string("7"), std::string("a,b"), std::string("1,2"),
                                   std::string("99999,99998"), wrong}) {
    ::setenv(kInstanceHandoverVariable, value.c_str(), 1);
    auto claim = claim_instance(paths_, context_, [] {});
    ASSERT_TRUE(claim) << value << ": " << claim.error();
    EXPECT_TRUE(claim->primary) << value;
    EXPECT_EQ(std::getenv(kInstanceHandoverVariable), nullptr) << value;
    // The claim is a fresh one: its own socket, gone with it.
    EXPECT_TRUE(fs::exists(paths_.socket)) << value;
    // Giving the claim up at the end of each round lets the next value start without a holder;
    // otherwise the following claim would not be primary.
    claim->server.reset();
    EXPECT_FALSE(fs::exists(paths_.socket)) << value;
  }
  ::close(other_file);
  ::close(other_socket);
}

}  // namespace
}  // namespace harbinet::shell
