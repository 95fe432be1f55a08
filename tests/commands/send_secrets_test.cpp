// "send_http_request" shows no secret that the request put into what it
// answers and records: the final URL, the history entry's url, error texts
// and the actual texts that echo the server. The entry's request stays as
// edited.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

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

// Answers every request with its target echoed in X-Echo and the secret
// echoed in the JSON body, then closes.
class EchoServer {
 public:
  explicit EchoServer(std::string body) : body_(std::move(body)) {
    // The thread starts only once fd_ holds the listening socket, and thread_ is declared last, so
    // each member that serve() reads has been initialised by then.
    fd_ = harbinet::testing::listen_on_loopback(16, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    // The order matters: the flag is raised first, the shutdown then makes a blocked accept fail
    // so that serve() returns, and the descriptor is closed only after the join. Closed earlier,
    // its number could be reused while the thread still accepts on it.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Bounds each recv to five seconds, so a client that connects and stays silent cannot hold
      // up the destructor's join for good.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string head;
      char buf[4096];
      // A request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers. A GET without a body ends there too.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t sp = head.find(' ');
      // Takes what stands between the first two spaces of the request line. For "GET /a?q=1
      // HTTP/1.1" sp is 3 and the next space is at 10, so 10 - 3 - 1 = 6 characters from position
      // 4 give "/a?q=1".
      const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      const std::string reply = "HTTP/1.1 200 OK\r\nX-Echo: " + target +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The "@" and the space change under URL encoding, so the secret has more than one spelling that
// the masking must catch.
const std::string kSecret = "p@ss w0rd";
// Eight bullets for a secret of nine characters: the mask does not give the length away.
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The commands of one test share one AppState, which is how list_history sees the entry that the
// send before it left.
class SendSecrets : public ::testing::Test {
 protected:
  Answer call(const std::string& command, json args) {
    std::shared_ptr<CallLog> log;
    auto c = make_call(command, std::move(args), log);
    EXPECT_TRUE(Dispatcher(CommandContext{state_.get(), &runtime_, nullptr}).dispatch(c)) << command;
    // A call without an answer comes back as an Answer that is not ok, instead of as an empty
    // optional the tests would have to unpack.
    return log->wait_answer().value_or(Answer{false, "no answer"});
  }

  // "token" is the value that has to vanish; "plain" is the control that has to stay readable, so
  // masking every variable would fail the test as well.
  json variables() const {
    return json::array({
        {{"key", "token"}, {"value", kSecret}, {"secret", true}, {"enabled", true}},
        {{"key", "plain"}, {"value", "visible"}, {"secret", false}, {"enabled", true}},
        // Not used by the send: a disabled secret is no secret of this request.
        {{"key", "off"}, {"value", "127.0.0.1"}, {"secret", true}, {"enabled", false}},
    });
  }

  // state_ is declared after runtime_ and so is destroyed first; stopping the runtime here comes
  // before either of them goes.
  void TearDown() override { runtime_.stop(); }

  Runtime runtime_{2};
  std::unique_ptr<AppState> state_ = create_app_state(std::nullopt);
};

// The fragments by which a secret would show, as written or URL-encoded.
void expect_no_secret(const std::string& text) {
  // "w0rd" catches the tail of the secret whichever way the space before it was encoded, as "%20"
  // or as "+".
  for (const char* piece : {"p@ss", "p%40ss", "w0rd"}) EXPECT_EQ(text.find(piece), std::string::npos) << text;
}

TEST_F(SendSecrets, AnswerAndHistoryMaskTheSecretsOfTheRequest) {
  EchoServer server(json{{"echo", kSecret}}.dump());
  // The secret goes into the path and the query here, and through "params" into a further query
  // field, so each way into the URL is covered.
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/{{token}}/{{plain}}?q={{token}}";
  json request = {
      {"id", "r1"},
      {"name", "echo"},
      {"method", "GET"},
      {"url", url},
      {"params", json::array({{{"key", "k"}, {"value", "{{token}}"}, {"enabled", true}}})},
      {"assertions", json::array({
                         {{"id", "a1"}, {"kind", "header_exists"}, {"target", "x-echo"}, {"expected", ""}},
                         {{"id", "a2"}, {"kind", "json_field_equals"}, {"target", "$.echo"}, {"expected", kSecret}},
                     })},
  };
  const Answer answer = call("send_http_request", {{"request", request}, {"envVariables", variables()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const json response = json::parse(answer.json);
  const std::string final_url = response.at("finalUrl").get<std::string>();
  expect_no_secret(final_url);
  // The mask stands in the URL as plain bullets, not percent-encoded, and the text around it is
  // unchanged.
  EXPECT_NE(final_url.find("/" + kMask + "/visible?q=" + kMask), std::string::npos) << final_url;
  EXPECT_NE(final_url.find("k=" + kMask), std::string::npos) << final_url;

  const json& assertions = response.at("assertions");
  ASSERT_EQ(assertions.size(), 2u);
  // The two rules see the secret in different spellings: X-Echo carries the encoded target, the
  // JSON field the raw value. Both pass, so the verdict is reached on the real value and only the
  // reported text is masked.
  for (const json& a : assertions) {
    EXPECT_TRUE(a.at("passed").get<bool>()) << a.dump();
    expect_no_secret(a.at("actual").get<std::string>());
  }
  EXPECT_EQ(assertions[1].at("actual"), kMask);
  EXPECT_EQ(assertions[1].at("expected"), kSecret) << "the rule's own texts stay as written";
  EXPECT_NE(response.at("body").get<std::string>().find(kSecret), std::string::npos) << "the body stays as received";

  const Answer history = call("list_history", json::object());
  ASSERT_TRUE(history.ok);
  const json entries = json::parse(history.json);
  ASSERT_EQ(entries.size(), 1u);
  // The history holds the same masked URL as the answer, while its request keeps the placeholders
  // and so can be sent again.
  EXPECT_EQ(entries[0].at("url"), final_url);
  EXPECT_EQ(entries[0].at("request").at("url"), url) << "the request as edited";
  EXPECT_EQ(entries[0].at("request").at("params")[0].at("value"), "{{token}}");
}

TEST_F(SendSecrets, ErrorTextsMaskTheSecretsOfTheRequest) {
  // "!" is not allowed in a URL scheme, so the request fails before anything is sent and no server
  // is needed.
  const json request = {{"id", "r1"}, {"name", "bad"}, {"method", "GET"}, {"url", "ht!tp://{{token}}/x"}};
  const Answer answer = call("send_http_request", {{"request", request}, {"envVariables", variables()}});
  ASSERT_FALSE(answer.ok);
  const json error = json::parse(answer.json);
  const std::string message = error.at("message").get<std::string>();
  // rfind with position 0 can only match at the very start, which makes this a prefix check.
  EXPECT_EQ(message.rfind("Invalid URL: ", 0), 0u) << message;
  expect_no_secret(message);
  EXPECT_NE(message.find(kMask), std::string::npos) << message;

  const Answer history = call("list_history", json::object());
  // A request refused for its URL leaves no history entry.
  EXPECT_EQ(history.json, "[]");
}

}  // namespace
}  // namespace harbinet
