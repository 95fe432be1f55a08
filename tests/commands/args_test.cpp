/*
 * Checks how a command body reads its arguments from a call and answers it, down to the wording of
 * the error texts. FakeCall stands in for the shell: it takes a command name and JSON arguments,
 * and records answers and channel messages in a shared CallLog that tests inspect afterwards. The
 * table-driven tests build a new call per case, and SCOPED_TRACE names the arguments of a failing
 * one.
 */
#include "src/commands/args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/answer.h"
#include "tests/commands/fake_call.h"

namespace harbinet {
namespace {

using nlohmann::json;
using harbinet::testing::CallLog;
using harbinet::testing::FakeCall;

TEST(ShellTexts, AreWordedExactly) {
  EXPECT_EQ(not_found_text("send_Http_request"), "Command send_Http_request not found");
  EXPECT_EQ(missing_key_text("ws_send", "payload"), "command ws_send missing required key payload");
  EXPECT_EQ(invalid_args_text("port", "proxy_start", "boom"), "invalid args `port` for command `proxy_start`: boom");
  EXPECT_EQ(json_string("a \"b\"\n"), R"("a \"b\"\n")");
}

// A set `value` means the read must succeed; otherwise `error` is the expected message. The table
// tests both sides of the limit, 65535 and 65536, and shows that nothing is converted: 8080.0 and
// "8080" are refused although they look like ports.
TEST(ReadArg, PortIsAnUnsigned16BitInteger) {
  struct Case {
    json args;
    std::optional<std::uint16_t> value;
    const char* error;
  };
  const Case cases[] = {
      {json{{"port", 0}}, 0, nullptr},
      {json{{"port", 8899}}, 8899, nullptr},
      {json{{"port", 65535}}, 65535, nullptr},
      {json{{"port", 70000}}, std::nullopt, "invalid value: integer `70000`, expected u16"},
      {json{{"port", 65536}}, std::nullopt, "invalid value: integer `65536`, expected u16"},
      {json{{"port", -1}}, std::nullopt, "invalid value: integer `-1`, expected u16"},
      {json{{"port", 8080.0}}, std::nullopt, "invalid type: floating point `8080.0`, expected u16"},
      {json{{"port", "8080"}}, std::nullopt, "invalid type: string \"8080\", expected u16"},
      {json{{"port", nullptr}}, std::nullopt, "invalid type: null, expected u16"},
      {json::object(), std::nullopt, "command proxy_start missing required key port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto log = std::make_shared<CallLog>();
    FakeCall call("proxy_start", c.args, log);
    auto port = read_arg<std::uint16_t>(call, "port");
    if (c.value) {
      ASSERT_TRUE(port) << port.error().message;
      EXPECT_EQ(*port, *c.value);
      continue;
    }
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().key, "port");
    EXPECT_EQ(port.error().message, c.error);
    // The message so far is the bare cause. reject_invalid_args puts the argument and command
    // before it, so null gives "invalid args `port` for command `proxy_start`: invalid type: null,
    // expected u16", as a single answer.
    reject_invalid_args(call, port.error());
    ASSERT_EQ(log->answers.size(), 1u);
    EXPECT_EQ(log->answers[0].json,
              json_string(std::string("invalid args `port` for command `proxy_start`: ") + c.error));
  }
}

// Absent and null both read as no value, while "" stays a present empty text and " r " keeps its
// spaces. Null thus differs from the port test, where it is an error; a number still fails.
TEST(ReadArg, TextOrNullNeverFailsForAbsentOrNull) {
  struct Case {
    json args;
    bool ok;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {json::object(), true, std::nullopt},
      {json{{"runId", nullptr}}, true, std::nullopt},
      {json{{"runId", ""}}, true, std::string()},
      {json{{"runId", " r "}}, true, std::string(" r ")},
      {json{{"runId", 1}}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    FakeCall call("cancel_collection_run", c.args, std::make_shared<CallLog>());
    auto read = read_text_or_null(call, "runId");
    ASSERT_EQ(static_cast<bool>(read), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.value);
    } else {
      EXPECT_EQ(read.error().message, "invalid type: integer `1`, expected a string");
    }
  }
}

// The three calls share one log, so the single message at the end also shows that the missing and
// the refused channel sent nothing. FakeCall takes true as a channel and turns "x" down with "not
// a channel", which must arrive as the error message.
TEST(ReadArg, ChannelIsRequiredAndItsShapeIsTheShellsToJudge) {
  auto log = std::make_shared<CallLog>();
  FakeCall missing("run_benchmark", json{{"config", 1}}, log);
  auto none = read_channel(missing, "onProgress");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "command run_benchmark missing required key onProgress");

  FakeCall bad("run_benchmark", json{{"onProgress", "x"}}, log);
  auto refused = read_channel(bad, "onProgress");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "not a channel");

  FakeCall good("run_benchmark", json{{"onProgress", true}}, log);
  auto channel = read_channel(good, "onProgress");
  ASSERT_TRUE(channel);
  EXPECT_TRUE((*channel)->send("{\"completed\":1}"));
  ASSERT_EQ(log->messages.size(), 1u);
  EXPECT_EQ(log->messages[0], std::make_pair(std::string("onProgress"), std::string("{\"completed\":1}")));
}

// A body of two arguments, read in order: the first that cannot be read is
// the one reported, and nothing after it is read.
void two_arg_body(Call& call) {
  auto session = read_arg<std::string>(call, "sessionId");
  if (!session) return reject_invalid_args(call, session.error());
  auto payload = read_arg<std::string>(call, "payload");
  if (!payload) return reject_invalid_args(call, payload.error());
  resolve_unit(call);
}

// In the second case `payload` has the wrong type, yet the missing `sessionId` is reported because
// it is read first. The last case shows that an extra key is ignored and that resolve_unit answers
// "null".
TEST(ReadArg, TheFirstArgumentInReadingOrderIsTheOneReported) {
  struct Case {
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {json::object(),
       json_string("invalid args `sessionId` for command `ws_send`: command ws_send missing required key sessionId")},
      {json{{"payload", 1}},
       json_string("invalid args `sessionId` for command `ws_send`: command ws_send missing required key sessionId")},
      {json{{"sessionId", "s"}},
       json_string("invalid args `payload` for command `ws_send`: command ws_send missing required key payload")},
      {json{{"sessionId", "s"}, {"payload", "p"}, {"extra", {1, 2}}}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto log = std::make_shared<CallLog>();
    FakeCall call("ws_send", c.args, log);
    two_arg_body(call);
    ASSERT_EQ(log->answers.size(), 1u);
    EXPECT_EQ(log->answers[0].json, c.answer);
  }
}

// resolve and reject return whether the answer was delivered. After the first one, both kinds are
// turned down and the log still holds just "1".
TEST(CallAnswer, OnlyTheFirstAnswerIsDelivered) {
  auto log = std::make_shared<CallLog>();
  FakeCall call("x", json::object(), log);
  EXPECT_FALSE(call.answered());
  EXPECT_TRUE(call.resolve("1"));
  EXPECT_TRUE(call.answered());
  EXPECT_FALSE(call.reject("\"late\""));
  EXPECT_FALSE(call.resolve("2"));
  ASSERT_EQ(log->answers.size(), 1u);
  EXPECT_EQ(log->answers[0], (harbinet::testing::Answer{true, "1"}));
}

// An error result becomes a rejection: the first field of Answer is false, and the JSON carries
// the code and the message, in which "I/O error: " stands before the "disk full" given to
// AppError::io.
TEST(CallAnswer, AppErrorsAnswerTheirCodeAndMessage) {
  auto log = std::make_shared<CallLog>();
  FakeCall call("x", json::object(), log);
  answer_result(call, AppResult<bool>(unexpected(AppError::io("disk full"))));
  ASSERT_EQ(log->answers.size(), 1u);
  EXPECT_EQ(log->answers[0], (harbinet::testing::Answer{false, R"({"code":"IO_ERROR","message":"I/O error: disk full"})"}));
}

}  // namespace
}  // namespace harbinet
