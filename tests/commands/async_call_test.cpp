/*
 * Checks how spawn_call runs an asynchronous command body on the runtime and turns its outcome
 * into an answer. The fixture builds a fake call, hands it over together with a body and blocks on
 * the shared log until an answer arrives. The tests then read from that log what became of bad
 * arguments, exceptions, missing or repeated answers and a missing state.
 */
#include "src/commands/async_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/runtime/runtime.h"
#include "src/state/app_state.h"
#include "tests/commands/fake_call.h"

namespace harbinet {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using harbinet::testing::Answer;
using harbinet::testing::CallLog;
using harbinet::testing::make_call;

class AsyncCall : public ::testing::Test {
 protected:
  // Spawns `body` for a call of `command` and waits for its answer.
  std::shared_ptr<CallLog> run(const char* command, json args, AsyncBody body, AppState* state) {
    std::shared_ptr<CallLog> log;
    auto call = make_call(command, std::move(args), log);
    // The call and the body are moved away here, so from now on the log is the test's only view of
    // the call.
    spawn_call(CommandContext{state, &runtime_, nullptr}, std::move(call), std::move(body));
    EXPECT_TRUE(log->wait_answer()) << "no answer";
    return log;
  }

  Runtime runtime_{2};
  std::unique_ptr<AppState> state_ = create_app_state(std::nullopt);
};

// Reads its arguments inside the coroutine, like every asynchronous body,
// and notes the thread it ran on.
AsyncBody reading_body(std::thread::id* ran_on) {
  // The captured pointer lives in the closure and not in the coroutine frame, so the closure has
  // to outlive the coroutine. The thread id is written before any answer, so a test that has
  // waited for the answer can read it.
  return [ran_on](Call& call, AppState& state, const CommandContext&) -> asio::awaitable<void> {
    *ran_on = std::this_thread::get_id();
    auto port = read_arg<std::uint16_t>(call, "port");
    if (!port) {
      reject_invalid_args(call, port.error());
      co_return;
    }
    resolve_with(call, state.proxy_status_snapshot());
  };
}

TEST_F(AsyncCall, ArgumentsAreReadAndRejectedInsideTheCoroutineOnAWorker) {
  std::thread::id ran_on;
  // Port 0 fits u16 and is read but not used, so the status still shows 8899.
  auto ok = run("proxy_start", json{{"port", 0}}, reading_body(&ran_on), state_.get());
  EXPECT_EQ(ok->answers.at(0), (Answer{true, R"({"running":false,"port":8899,"capturedCount":0})"}));
  EXPECT_NE(ran_on, std::this_thread::get_id());

  auto bad = run("proxy_start", json{{"port", -1}}, reading_body(&ran_on), state_.get());
  EXPECT_EQ(bad->answers.at(0),
            (Answer{false, json_string("invalid args `port` for command `proxy_start`: invalid value: integer `-1`, "
                                       "expected u16")}));
}

TEST_F(AsyncCall, EveryCallIsAnsweredExactlyOnceWhateverTheBodyDoes) {
  struct Case {
    const char* name;
    AsyncBody body;
    Answer expected;
  };
  const Case cases[] = {
      {"throws",
       [](Call&, AppState&, const CommandContext&) -> asio::awaitable<void> {
         // The co_return behind the throw is never reached, yet it makes the lambda a coroutine;
         // without it the exception would leave the plain call instead of the awaited body.
         throw std::runtime_error("kaput");
         co_return;
       },
       {false, json_string("command c failed: kaput")}},
      {"throws after answering",
       [](Call& call, AppState&, const CommandContext&) -> asio::awaitable<void> {
         // This answer has to stand, and the int thrown next shows that exceptions outside
         // std::exception are handled too.
         call.resolve("1");
         throw 42;
         co_return;
       },
       {true, "1"}},
      {"ends without an answer", [](Call&, AppState&, const CommandContext&) -> asio::awaitable<void> { co_return; },
       {false, json_string("command c ended without an answer")}},
      {"answers twice",
       [](Call& call, AppState&, const CommandContext&) -> asio::awaitable<void> {
         call.resolve("\"first\"");
         call.reject("\"second\"");
         co_return;
       },
       {true, "\"first\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = run("c", json::object(), c.body, state_.get());
    // The call is released only after the coroutine is done with it.
    ASSERT_TRUE(log->wait_destroyed());
    // Counting only now catches a second answer that comes after wait_answer has returned.
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->answers.size(), 1u);
    EXPECT_EQ(log->answers[0], c.expected);
  }
}

TEST_F(AsyncCall, WithoutStateTheCallIsRejectedBeforeTheBody) {
  bool ran = false;
  auto log = run(
      "mock_start", json{{"port", 1}},
      [&ran](Call&, AppState&, const CommandContext&) -> asio::awaitable<void> {
        ran = true;
        co_return;
      },
      nullptr);
  EXPECT_EQ(log->answers.at(0), (Answer{false, json_string(state_missing_text("mock_start"))}));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace harbinet
