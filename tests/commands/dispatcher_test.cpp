/*
 * Sends named commands with JSON arguments through a Dispatcher and compares the recorded answers,
 * as exact JSON text in most cases. A fixture owns the Runtime and the AppState; each test goes
 * through a helper that builds a call, dispatches it, waits for the single answer and checks that
 * the call object is gone. Calls within one test share that state, so the order of calls matters:
 * later ones show what earlier ones changed or left alone. A second fixture adds a temporary
 * folder, so that settings can be saved to disk and read back by a new state.
 */
#include "src/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/wire.h"
#include "src/commands/args.h"
#include "src/runtime/runtime.h"
#include "src/state/app_state.h"
#include "tests/commands/fake_call.h"

namespace harbinet {
namespace {

using nlohmann::json;
using harbinet::testing::Answer;
using harbinet::testing::CallLog;
using harbinet::testing::make_call;

// Compared character by character with the answer, so key order, number format and the absence of
// white space all count. The adjacent raw literals join into one string; the backslashes inside
// "body" belong to the JSON, since that body is itself JSON text held in a string.
const char* const kDefaultMockStatus =
    R"({"running":false,"port":9099,"rules":[)"
    R"({"id":"mock-health","name":"Health Check","method":"GET","path":"/api/health","matchPrefix":false,)"
    R"("status":200,"delayMs":0,"headers":[{"key":"Content-Type","value":"application/json","enabled":true}],)"
    R"("body":"{\"status\":\"ok\",\"service\":\"harbinet-mock\",\"version\":\"0.2.1\"}","enabled":true,"hitCount":0},)"
    R"({"id":"mock-items","name":"Create Resource","method":"POST","path":"/api/items","matchPrefix":true,)"
    R"("status":201,"delayMs":25,"headers":[{"key":"Content-Type","value":"application/json","enabled":true}],)"
    R"("body":"{\"created\":true,\"id\":\"item-001\",\"engine\":\"harbinet\"}","enabled":true,"hitCount":0}]})";

const char* const kDefaultSettingsJson =
    R"({"theme":"light","locale":"zh-CN","workspacePath":"","defaultTimeoutMs":15000,"followRedirects":true,)"
    R"("proxyPort":8899,"mockPort":9099,"proxyExcludeHosts":["*.harbinet.dev","*.local"]})";

// The port of a stopped proxy equals "proxyPort" in the default settings above, just as 9099 in
// the mock status equals "mockPort".
const char* const kStoppedProxy = R"({"running":false,"port":8899,"capturedCount":0})";

// Each test gets a fresh fixture, so no state passes from one test to the next. The state starts
// without a folder; tests that need files replace it through use_state.
class Dispatch : public ::testing::Test {
 protected:
  // Assigning destroys the previous AppState, so a Dispatcher built before this call would be left
  // with a dangling pointer.
  void use_state(std::optional<std::filesystem::path> dir) { state_ = create_app_state(std::move(dir)); }

  // Built anew for each call, because the context holds a raw pointer to the state: a dispatcher
  // made after use_state sees the new one.
  Dispatcher dispatcher() { return Dispatcher(CommandContext{state_.get(), &runtime_, nullptr}); }

  // Dispatches a synchronous command and answers its one answer. Most are
  // answered before dispatch returns; those of the file queue a little later.
  Answer call(const std::string& command, json args) {
    // The log is shared with the test, so the answer can still be read after the call object has
    // been destroyed.
    std::shared_ptr<CallLog> log;
    auto c = make_call(command, std::move(args), log);
    // A recognised command returns true and takes ownership, which leaves `c` null. An unknown
    // name would leave it set, so both are checked.
    EXPECT_TRUE(dispatcher().dispatch(c)) << command;
    EXPECT_EQ(c, nullptr);
    // Only commands off the file queue must have answered by now. For a queued one the count may
    // still be 0 here, so checking it would make the test depend on timing.
    if (!Dispatcher::runs_on_file_queue(command)) {
      EXPECT_EQ(log->answer_count(), 1u) << command << " answers in place";
    }
    auto answer = log->wait_answer();
    // The count is read again only once the call is destroyed, when no further answer can come
    // from it. Reading it earlier could miss a second answer.
    EXPECT_TRUE(log->wait_destroyed());
    EXPECT_EQ(log->answer_count(), 1u) << command;
    // Without an answer this gives a default Answer, so the caller's comparison decides the
    // outcome instead of an access to an empty optional.
    return answer.value_or(Answer{});
  }

  // An error text travels as a JSON string, so the expected value has to be quoted and escaped in
  // the same way.
  Answer rejected_with(const std::string& text) { return {false, json_string(text)}; }

  // Declared before the state, so it is destroyed after it: members are destroyed in reverse
  // order, and the runtime outlives the AppState used with it.
  Runtime runtime_{2};
  std::unique_ptr<AppState> state_ = create_app_state(std::nullopt);
};

TEST_F(Dispatch, EveryBuiltCommandAnswersOnFreshState) {
  struct Case {
    const char* command;
    json args;
    const char* ok;
  };
  // The rows run in order on one state. "mock_update_rules" stands last because it empties the
  // rule list that the "mock_status" and "mock_stop" rows expect to be the default;
  // "save_settings" sends the default values, so it disturbs nothing.
  const Case cases[] = {
      {"proxy_status", json::object(), kStoppedProxy},
      {"proxy_stop", json::object(), kStoppedProxy},
      {"proxy_clear_entries", json::object(), kStoppedProxy},
      {"proxy_list_entries", json::object(), "[]"},
      {"mock_status", json::object(), kDefaultMockStatus},
      {"mock_stop", json::object(), kDefaultMockStatus},
      {"list_history", json::object(), "[]"},
      {"clear_history", json::object(), "null"},
      {"get_settings", json::object(), kDefaultSettingsJson},
      {"save_settings", json{{"settings", json::parse(kDefaultSettingsJson)}}, kDefaultSettingsJson},
      {"cancel_benchmark", json{{"runId", "unknown"}}, "false"},
      {"mock_update_rules", json{{"rules", json::array()}}, R"({"running":false,"port":9099,"rules":[]})"},
  };
  std::vector<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), (Answer{true, c.ok}));
    covered.push_back(c.command);
  }
  // Each of them is a name of the table.
  const auto table = Dispatcher::command_names();
  // An answer alone does not prove that the name is listed, so each one is also looked up in the
  // published table.
  for (const auto& name : covered) {
    EXPECT_NE(std::find(table.begin(), table.end(), name), table.end()) << name;
  }
}

TEST_F(Dispatch, NamesMatchExactlyAndUnknownCallsAreLeftToTheShell) {
  // Near misses of a real name: other letter case, a space before or after, a missing last letter,
  // a trailing newline, and a hyphen for the underscore. Trimming or folding the name, or matching
  // a prefix, would make one of them succeed.
  for (const char* name : {"", "nope", "Proxy_status", "PROXY_STATUS", "proxy_status ", " proxy_status",
                           "proxy_statu", "proxy_status\n", "mock-status"}) {
    SCOPED_TRACE(name);
    std::shared_ptr<CallLog> log;
    auto c = make_call(name, json::object(), log);
    EXPECT_FALSE(dispatcher().dispatch(c));
    ASSERT_NE(c, nullptr);  // untouched: the shell answers it
    EXPECT_EQ(log->answer_count(), 0u);
    EXPECT_FALSE(c->answered());
    // Because dispatch returned false, the test still owns the call and can answer it itself. Both
    // sides go through json_string, so the name with a newline is escaped alike.
    c->reject(json_string(not_found_text(c->command())));
    EXPECT_EQ(log->answers.at(0).json, json_string(std::string("Command ") + name + " not found"));
  }
}

// Takes the object by value, so the shared base rule stays unchanged and calls can be nested, as
// in the row that sets both "id" and "headers". An existing key is overwritten, a missing one
// added.
json with(json object, const char* key, json value) {
  object[key] = std::move(value);
  return object;
}

TEST_F(Dispatch, MalformedArgumentsGetTheShellTextAndChangeNothing) {
  // Valid as it stands, though it leaves out "matchPrefix", "delayMs", "headers", "enabled" and
  // "hitCount". Each row built from it therefore fails on the one thing it changes.
  const json rule = {{"id", "r"}, {"name", "n"}, {"method", "GET"}, {"path", "/"}, {"status", 200}, {"body", ""}};
  json settings_missing_theme = json::parse(kDefaultSettingsJson);
  settings_missing_theme.erase("theme");
  json settings_two_faults = json::parse(kDefaultSettingsJson);
  settings_two_faults["theme"] = 1;   // declared first ...
  settings_two_faults["locale"] = 2;  // ... but "locale" comes first in key order
  struct Case {
    const char* command;
    json args;
    const char* text;
  };
  // Status faults fall into two kinds: 70000 does not fit a u16 (at most 65535) and fails as a
  // number, while 1000 fits but lies outside 200 to 999. With 99 and 65535 in one list, the error
  // names 99, the first. One bad rule refuses the whole list, even after a good one.
  const Case cases[] = {
      {"cancel_benchmark", json::object(),
       "invalid args `runId` for command `cancel_benchmark`: command cancel_benchmark missing required key runId"},
      {"cancel_benchmark", json{{"runid", "x"}},
       "invalid args `runId` for command `cancel_benchmark`: command cancel_benchmark missing required key runId"},
      {"cancel_benchmark", json{{"runId", nullptr}},
       "invalid args `runId` for command `cancel_benchmark`: invalid type: null, expected a string"},
      {"cancel_benchmark", json{{"runId", 5}},
       "invalid args `runId` for command `cancel_benchmark`: invalid type: integer `5`, expected a string"},
      {"mock_update_rules", json::object(),
       "invalid args `rules` for command `mock_update_rules`: command mock_update_rules missing required key rules"},
      {"mock_update_rules", json{{"rules", json::object()}},
       "invalid args `rules` for command `mock_update_rules`: invalid type: map, expected a sequence"},
      {"mock_update_rules", json{{"rules", json::array({rule, json{{"id", "only"}}})}},
       "invalid args `rules` for command `mock_update_rules`: missing field `name`"},
      {"mock_update_rules", json{{"rules", json::array({with(rule, "status", 70000)})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: integer `70000`, expected u16"},
      // A status line needs a three-digit code, and a final reply's: clients
      // take no 1xx code for the last word of an exchange.
      {"mock_update_rules", json{{"rules", json::array({with(rule, "status", 0)})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: integer `0`, expected an HTTP status "
       "code from 200 to 999"},
      {"mock_update_rules", json{{"rules", json::array({rule, with(rule, "status", 1000)})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: integer `1000`, expected an HTTP "
       "status code from 200 to 999"},
      {"mock_update_rules", json{{"rules", json::array({with(rule, "status", 99), with(rule, "status", 65535)})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: integer `99`, expected an HTTP status "
       "code from 200 to 999"},
      {"mock_update_rules", json{{"rules", json::array({with(rule, "status", 100)})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: integer `100`, expected an HTTP status "
       "code from 200 to 999"},
      {"mock_update_rules", json{{"rules", json::array({rule, with(rule, "status", 199)})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: integer `199`, expected an HTTP status "
       "code from 200 to 999"},
      // A header name must be a token: a space (or a colon, a control) in it
      // would be sent as it is.
      {"mock_update_rules",
       json{{"rules", json::array({with(rule, "headers", json::array({{{"key", "X Bad"}, {"value", "1"}}}))})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: header name `X Bad` of rule `r`, "
       "expected an HTTP token (letters, digits and !#$%&'*+-.^_`|~, no spaces)"},
      {"mock_update_rules",
       json{{"rules", json::array({with(with(rule, "id", "second"), "headers",
                                        json::array({{{"key", "X-Ok"}, {"value", "1"}}, {{"key", "a:b"}, {"value", ""}}}))})}},
       "invalid args `rules` for command `mock_update_rules`: invalid value: header name `a:b` of rule `second`, "
       "expected an HTTP token (letters, digits and !#$%&'*+-.^_`|~, no spaces)"},
      {"save_settings", json{{"settings", settings_missing_theme}},
       "invalid args `settings` for command `save_settings`: missing field `theme`"},
      {"save_settings", json{{"settings", settings_two_faults}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) {
    // Many rows share a command name, so the arguments are traced to tell a failing row apart.
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call(c.command, c.args), rejected_with(c.text));
  }
  // Checked once after all the rows: had any refused call stored part of its arguments, the
  // defaults would no longer come back.
  EXPECT_EQ(call("mock_status", json::object()), (Answer{true, kDefaultMockStatus}));
  EXPECT_EQ(call("get_settings", json::object()), (Answer{true, kDefaultSettingsJson}));
}

TEST_F(Dispatch, WithoutRegisteredStateTheShellRejectsBeforeAnyBody) {
  // Built by hand, since the fixture's helper passes its own state. The name is still recognised,
  // so dispatch returns true and the call is rejected rather than handed back.
  Dispatcher bare(CommandContext{nullptr, &runtime_, nullptr});
  std::shared_ptr<CallLog> log;
  auto c = make_call("proxy_status", json::object(), log);
  ASSERT_TRUE(bare.dispatch(c));
  // Stops the test when there is no answer, because the next lines index the first one.
  ASSERT_EQ(log->answer_count(), 1u);
  EXPECT_FALSE(log->answers[0].ok);
  EXPECT_EQ(log->answers[0].json, json_string(state_missing_text("proxy_status")));
}

TEST_F(Dispatch, CancelBenchmarkFindsARegisteredRunEveryTime) {
  CancelFlag flag = make_cancel_flag();
  // The registry and the test refer to the same flag, so the cancellation can be seen through
  // `flag` afterwards. The second cancel still answers true, which shows that cancelling does not
  // remove the entry; "run-2" was not registered and gives false.
  state_->benchmark_flags->insert("run-1", flag);
  EXPECT_EQ(call("cancel_benchmark", json{{"runId", "run-1"}}), (Answer{true, "true"}));
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(call("cancel_benchmark", json{{"runId", "run-1"}}), (Answer{true, "true"}));
  EXPECT_EQ(call("cancel_benchmark", json{{"runId", "run-2"}}), (Answer{true, "false"}));
}

TEST_F(Dispatch, ProxyStopTwiceAnswersStoppedBothTimes) {
  auto [tx, rx] = make_watch(false);
  // Filling the slot by hand makes the proxy count as running without opening a socket. Port 18899
  // differs from the default 8899, so the running answer must come from the slot, and the stopped
  // one shows that the default has returned.
  state_->proxy_state->server_slot.with([&](ServerSlot& s) {
    s.stop.emplace(std::move(tx));
    s.port = 18899;
  });
  EXPECT_EQ(call("proxy_status", json::object()), (Answer{true, R"({"running":true,"port":18899,"capturedCount":0})"}));
  EXPECT_EQ(call("proxy_stop", json::object()), (Answer{true, kStoppedProxy}));
  // The receiver started at false, so true here means that the stop signal was really sent and not
  // just that the slot was emptied. The second stop then finds nothing to signal.
  EXPECT_TRUE(rx.borrow());
  EXPECT_EQ(call("proxy_stop", json::object()), (Answer{true, kStoppedProxy}));
}

TEST_F(Dispatch, MockRulesComeBackWithEveryKeyAlsoFromTheArrayForm) {
  // The outer array is the rule list, the inner one a single rule given by position: id, name,
  // method, path, matchPrefix, status, delayMs, headers, body. The two values left off the end
  // come back as "enabled" true and "hitCount" 0.
  const json rules = json::array({json::array({"r1", "Rule", "GET", "/x", false, 204, 0, json::array(), "b"})});
  EXPECT_EQ(call("mock_update_rules", json{{"rules", rules}}),
            (Answer{true, R"({"running":false,"port":9099,"rules":[{"id":"r1","name":"Rule","method":"GET","path":"/x",)"
                          R"("matchPrefix":false,"status":204,"delayMs":0,"headers":[],"body":"b","enabled":true,"hitCount":0}]})"}));
}

TEST_F(Dispatch, MockRulesTakeEveryFinalStatus) {
  // Both ends of the accepted range; 199 and 1000, just outside it, are refused in the
  // malformed-arguments test. Each update replaces the list, so index 0 is the rule just sent.
  for (const int status : {200, 999}) {
    const json rule = {{"id", "r"}, {"name", "n"}, {"method", "GET"}, {"path", "/"}, {"status", status}, {"body", ""}};
    const Answer answer = call("mock_update_rules", json{{"rules", json::array({rule})}});
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(json::parse(answer.json)["rules"][0]["status"], status);
  }
}

// Only names that would be sent are checked: an empty row is skipped by the
// server, a disabled one is not sent, and white space around a name is
// trimmed before it goes out.
TEST_F(Dispatch, MockRuleHeaderNamesThatAreNotSentOrAreTokensPass) {
  // In order: a token using the permitted punctuation, an empty name, a padded name, and a name
  // with an inner space that passes only because its row is disabled.
  const json headers = json::array({
      {{"key", "X-Token_1!#$%&'*+-.^`|~"}, {"value", "a b"}},
      {{"key", ""}, {"value", "x"}},
      {{"key", "  X-Padded  "}, {"value", "1"}},
      {{"key", "X Disabled"}, {"value", "1"}, {"enabled", false}},
  });
  const json rule = {{"id", "r"}, {"name", "n"}, {"method", "GET"}, {"path", "/"}, {"status", 200},
                     {"headers", headers}, {"body", ""}};
  const Answer answer = call("mock_update_rules", json{{"rules", json::array({rule})}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // All four rows come back: those that will not be sent are exempt from the name check, but they
  // are not dropped from the stored rule.
  EXPECT_EQ(json::parse(answer.json)["rules"][0]["headers"].size(), 4u);
}

TEST_F(Dispatch, HistoryListsNewestFirstAndClearAnswersNull) {
  HistoryEntry h;
  h.id = "one";
  h.method = "GET";
  h.url = "http://127.0.0.1/";
  state_->push_history(h);
  // Only the id differs between the two entries, so it alone tells which was pushed last.
  h.id = "two";
  state_->push_history(h);
  const Answer listed = call("list_history", json::object());
  ASSERT_TRUE(listed.ok);
  const json parsed = json::parse(listed.json);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["id"], "two");
  EXPECT_EQ(call("clear_history", json::object()), (Answer{true, "null"}));
  EXPECT_EQ(call("list_history", json::object()), (Answer{true, "[]"}));
}

// Gives each test its own folder, so files from one run cannot affect another.
class DispatchWithDir : public Dispatch {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "harbinet-cmd-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
    // buffer, and the path is taken from `tmpl` only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
  }
  void TearDown() override {
    // The error_code form does not throw when removal fails. TearDown also runs after a failed
    // SetUp, when `base_` is still empty.
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  std::filesystem::path base_;
};

// Reads in binary mode so the bytes arrive unconverted. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(DispatchWithDir, SaveSettingsThenGetSettingsGoesThroughTheFile) {
  // This subfolder does not exist yet, so the save has to create it.
  const auto dir = base_ / "app";
  use_state(dir);
  json settings = json::parse(kDefaultSettingsJson);
  settings["theme"] = "dark";
  settings["workspacePath"] = "/tmp/ws";
  settings["proxyExcludeHosts"] = json::array({"x.example"});
  // A key that the settings do not have is accepted but dropped: it is absent from the expected
  // text below.
  settings["unknownKey"] = "ignored";
  const std::string expected =
      R"({"theme":"dark","locale":"zh-CN","workspacePath":"/tmp/ws","defaultTimeoutMs":15000,"followRedirects":true,)"
      R"("proxyPort":8899,"mockPort":9099,"proxyExcludeHosts":["x.example"]})";
  EXPECT_EQ(call("save_settings", json{{"settings", settings}}), (Answer{true, expected}));
  EXPECT_EQ(call("get_settings", json::object()), (Answer{true, expected}));
  // The file is parsed and written out again before comparing, so its white space and layout do
  // not matter, only the values it holds.
  auto in_file = wire::read_json_text<AppSettings>(slurp(dir / "settings.json"));
  ASSERT_TRUE(in_file) << in_file.error();
  EXPECT_EQ(wire::to_json(*in_file), expected);
  // A later start reads the same values back.
  use_state(dir);
  // The replaced state shares no memory with the first, so these values can only have come from
  // the file.
  EXPECT_EQ(call("get_settings", json::object()), (Answer{true, expected}));
}

TEST_F(DispatchWithDir, AFailedSaveAnswersTheIoErrorValueAndKeepsTheOldSettings) {
  // A regular file stands where the state expects its folder, so nothing can be created beneath
  // it. Unlike removed permissions, this also stops a process running as root. The temporary
  // stream closes at the end of the statement.
  std::ofstream(base_ / "blocker") << "x";
  use_state(base_ / "blocker");
  const Answer before = call("get_settings", json::object());
  json settings = json::parse(kDefaultSettingsJson);
  settings["theme"] = "dark";
  const Answer failed = call("save_settings", json{{"settings", settings}});
  ASSERT_FALSE(failed.ok);
  const json error = json::parse(failed.json);
  // Here the error is an object with exactly "code" and "message", unlike the argument errors,
  // which are plain JSON strings.
  ASSERT_EQ(error.size(), 2u);
  EXPECT_EQ(error["code"], "IO_ERROR");
  // A result of 0 from rfind with start 0 means that the text begins with the prefix. The rest is
  // not compared, as it can vary with the system.
  EXPECT_EQ(error["message"].get<std::string>().rfind("I/O error: ", 0), 0u) << error;
  // The settings in memory must not run ahead of the disk: after the failed save, "dark" must not
  // show up here.
  EXPECT_EQ(call("get_settings", json::object()), before);
}

}  // namespace
}  // namespace harbinet
