/*
 * Runs the "mock_start" command through the dispatcher against real sockets on the loopback
 * interface. A test starts the server, takes the actual port from the state, talks to it over
 * plain TCP and compares replies, hit counts, emitted events and listening sockets. The state owns
 * what the tests inspect, while the runtime must stay up until the server has been shut down.
 */
#include "src/commands/mock_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_error.h"
#include "src/commands/args.h"
#include "src/commands/dispatcher.h"
#include "src/runtime/runtime.h"
#include "src/state/app_state.h"
#include "tests/commands/fake_call.h"
#include "tests/http/http_test_support.h"

namespace harbinet {
namespace {

using nlohmann::json;
using harbinet::testing::Answer;
using harbinet::testing::CallLog;
using harbinet::testing::make_call;

// Collects events from whichever thread emits them, so both methods lock. The event name is copied
// because a string_view does not own its text, and events() returns a copy that can be read
// without the lock.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

int connect_to(std::uint16_t port) { return harbinet::testing::connect_loopback(port, std::chrono::seconds(20)); }

// Sends one request and reads the reply up to the server's close.
std::string fetch(std::uint16_t port, const std::string& request) {
  // Each request gets a connection of its own. The loop ends at the server's close or at an error,
  // so a server that kept the connection open would block it.
  const int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The lines of `ss -ltn` that list a listener on 127.0.0.1:port.
std::vector<std::string> listeners_on(std::uint16_t port) {
  std::vector<std::string> lines;
  // -H drops the header line, so each line of output is one listening socket and an empty result
  // means none.
  const std::string cmd = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  // Returned as a line of its own, so that a failed popen is not taken for "no listener".
  if (p == nullptr) return {"popen failed"};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) lines.emplace_back(buf);
  ::pclose(p);
  return lines;
}

class MockCommands : public ::testing::Test {
 protected:
  // `events` may be null; the server then runs without reporting hits.
  Dispatcher dispatcher(EventSink* events) { return Dispatcher(CommandContext{state_.get(), &runtime_, events}); }

  // Dispatches "mock_start" and waits for its one answer.
  Answer start(json args, EventSink* events) {
    std::shared_ptr<CallLog> log;
    auto c = make_call("mock_start", std::move(args), log);
    EXPECT_TRUE(dispatcher(events).dispatch(c));
    // The start finishes on a worker, so the answer has to be waited for.
    std::optional<Answer> answer = log->wait_answer();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(log->wait_destroyed());
    EXPECT_EQ(log->answer_count(), 1u);
    return answer.value_or(Answer{});
  }

  std::uint16_t running_port() { return state_->mock_status_snapshot().port; }

  // Members are destroyed in reverse order, which would end state_ while the runtime is still up.
  // So the server is shut down first and the runtime stopped next, before either is destroyed.
  void TearDown() override {
    state_->shutdown_all();
    runtime_.stop();
  }

  Runtime runtime_{2};
  std::unique_ptr<AppState> state_ = create_app_state(std::nullopt);
};

TEST_F(MockCommands, StartAnswersTheRunningStatusAndHitsBecomeEvents) {
  RecordingSink sink;
  // Port 0 lets the system choose a free port, so tests do not collide; the real number is then
  // read from the state.
  const Answer answer = start(json{{"port", 0}}, &sink);
  ASSERT_TRUE(answer.ok) << answer.json;
  const std::uint16_t port = running_port();
  ASSERT_NE(port, 0);
  // Compared before the first request, because every hit changes a hitCount in the snapshot.
  EXPECT_EQ(answer.json, wire::to_json(state_->mock_status_snapshot()));
  EXPECT_EQ(json::parse(answer.json).at("running"), true);
  EXPECT_EQ(json::parse(answer.json).at("port"), port);

  EXPECT_NE(fetch(port, "GET /api/health HTTP/1.1\r\n\r\n").find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(fetch(port, "POST /api/items HTTP/1.1\r\n\r\n").find("HTTP/1.1 201 Created\r\n"), std::string::npos);
  // The OPTIONS request is answered with 204 but is no hit: the list below holds only the GET and
  // the POST.
  EXPECT_NE(fetch(port, "OPTIONS /api/items HTTP/1.1\r\n\r\n").find("204 No Content"), std::string::npos);
  // Read without waiting, so each event has to be emitted before the server closes the connection
  // that fetch reads to its end.
  EXPECT_EQ(sink.events(), (std::vector<std::pair<std::string, std::string>>{
                               {"harbinet://mock-hit", R"({"ruleId":"mock-health","hitCount":1})"},
                               {"harbinet://mock-hit", R"({"ruleId":"mock-items","hitCount":1})"},
                           }));
}

TEST_F(MockCommands, StartingAgainOnTheSamePortReplacesTheRunningServer) {
  ASSERT_TRUE(start(json{{"port", 0}}, nullptr).ok);
  const std::uint16_t port = running_port();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The previous server still holds this port, so it must give the port up before the new one
    // binds.
    const Answer again = start(json{{"port", port}}, nullptr);
    ASSERT_TRUE(again.ok) << again.json;
    EXPECT_EQ(running_port(), port);
    EXPECT_NE(fetch(port, "GET /api/health HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
  }
  // Without an event sink the hits are still counted.
  EXPECT_EQ(state_->mock_status_snapshot().rules.at(0).hitCount, 3u);
}

TEST_F(MockCommands, BindFailureAndMalformedPortsAreRejected) {
  std::uint16_t taken = 0;
  // The test's own socket holds the port until it is closed below, which makes the bind fail for
  // certain.
  const int fd = harbinet::testing::listen_on_loopback(1, taken);
  ASSERT_NE(taken, 0);

  EXPECT_EQ(start(json{{"port", taken}}, nullptr),
            (Answer{false, app_error_to_json(AppError::server("mock bind 127.0.0.1:" + std::to_string(taken) +
                                                              " failed: Address already in use"))}));
  ::close(fd);
  EXPECT_FALSE(state_->mock_status_snapshot().running);

  const auto invalid = [](const std::string& message) {
    return Answer{false, json_string("invalid args `port` for command `mock_start`: " + message)};
  };
  EXPECT_EQ(start(json::object(), nullptr), invalid("command mock_start missing required key port"));
  // 70000 and -1 lie on either side of the u16 range; only the refusal is checked, not its text.
  EXPECT_EQ(start(json{{"port", 70000}}, nullptr).ok, false);
  EXPECT_EQ(start(json{{"port", -1}}, nullptr).ok, false);
  EXPECT_FALSE(state_->mock_status_snapshot().running);
}

// The exit handler leaves no listener behind, even while the runtime that
// ran the server is still up.
TEST_F(MockCommands, AfterTheExitHandlerNoListenerIsLeft) {
  ASSERT_TRUE(start(json{{"port", 0}}, nullptr).ok);
  const std::uint16_t port = running_port();
  // Also proves that the listing works here. Without this check a missing `ss` would give an empty
  // list and the test after the shutdown would pass for the wrong reason.
  ASSERT_EQ(listeners_on(port).size(), 1u);
  // TearDown calls this a second time, so shutting down must also work when nothing is running any
  // more.
  state_->shutdown_all();
  EXPECT_EQ(listeners_on(port), std::vector<std::string>{});
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_FALSE(state_->mock_status_snapshot().running);
}

}  // namespace
}  // namespace harbinet
