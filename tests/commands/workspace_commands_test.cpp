// The workspace commands as the shells deliver them: on the file queue,
// off the delivering thread, in order, each answered once; and
// "init_workspace" keeping the settings usable when a folder is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/wire.h"
#include "src/commands/dispatcher.h"
#include "src/commands/file_queue.h"
#include "src/runtime/runtime.h"
#include "src/state/app_state.h"
#include "tests/commands/fake_call.h"

namespace harbinet {
namespace {

using nlohmann::json;
using harbinet::testing::Answer;
using harbinet::testing::CallLog;
using harbinet::testing::make_call;
namespace fs = std::filesystem;

// A call that notes the thread its answer was delivered on.
class ThreadCall final : public Call {
 public:
  ThreadCall(std::string command, json args) : command_(std::move(command)), args_(std::move(args)) {}
  std::string_view command() const override { return command_; }
  const json& args() const override { return args_; }
  // A command that asks this call for a channel gets an error, so ThreadCall suits commands that
  // answer once and stream nothing.
  Result<std::shared_ptr<Channel>, std::string> channel(std::string_view) override {
    return unexpected(std::string("no channels"));
  }
  // A promise gives out its future once, so call this a single time, and before the call is
  // dispatched, because dispatch takes the object away from the caller.
  std::future<std::thread::id> answered_on() { return thread_.get_future(); }

 protected:
  // Runs on whichever thread answers, which is the thing recorded; success flag and text are
  // dropped. A second answer would make set_value throw, and inside a noexcept function that ends
  // the process, so a double answer cannot go unnoticed.
  void deliver(bool, std::string) noexcept override { thread_.set_value(std::this_thread::get_id()); }

 private:
  std::string command_;
  json args_;
  // If the call is destroyed unanswered, the future becomes ready with a broken-promise error, and
  // get() throws instead of blocking.
  std::promise<std::thread::id> thread_;
};

// Each test gets its own temporary folder, runtime and application state. The state lives on disk
// under base_/app, so a test can drop the objects and build them again on the same files, as a
// restart would.
class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "harbinet-wscmd-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name only after
    // this call, and base_ is set from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    use_state();
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Acts as a restart when called again: whatever the new state knows must come from the files
  // under base_/app. The dispatcher goes first because its context holds a raw pointer to the
  // state that the assignment destroys.
  void use_state() {
    dispatcher_.reset();
    state_ = create_app_state(base_ / "app");
    dispatcher_.emplace(CommandContext{state_.get(), &runtime_, nullptr});
  }

  // Dispatches one call and waits (bounded) for its one answer.
  Answer call(const std::string& command, json args) {
    std::shared_ptr<CallLog> log;
    auto c = make_call(command, std::move(args), log);
    EXPECT_TRUE(dispatcher_->dispatch(c)) << command;
    // An accepted call has been moved out of c, so the caller has nothing left to answer with.
    EXPECT_EQ(c, nullptr);
    auto answer = log->wait_answer();
    EXPECT_TRUE(answer) << command << " was not answered";
    // Waiting for the call's destruction makes the count below final: while the object lives, a
    // second answer could still arrive.
    EXPECT_TRUE(log->wait_destroyed());
    EXPECT_EQ(log->answer_count(), 1u) << command;
    // After a time-out this hands back a default Answer, so the test goes on to report its own
    // failures instead of reading an empty optional.
    return answer.value_or(Answer{});
  }

  // Reads the file itself, past the application state, to show what a restart would find. A
  // missing file gives an empty string.
  std::string settings_file() {
    std::ifstream in(base_ / "app" / "settings.json", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path base_;
  // Declared ahead of state_ and dispatcher_, so it is destroyed after both of them; keep this
  // order, since the context points to it.
  Runtime runtime_{2};
  std::unique_ptr<AppState> state_;
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(WorkspaceCommands, FileCommandsAnswerFromTheRuntimeNotTheDeliveringThread) {
  // Only the answering thread is checked here. ThreadCall drops the outcome, so a command that
  // answers with an error passes as well.
  const std::vector<std::pair<const char*, json>> calls = {
      {"init_workspace", json::object()},
      {"list_collections", json::object()},
      {"load_environments", json::object()},
      {"export_collection_spec", json{{"collectionId", "starter-api"}, {"format", "markdown"}, {"maskSecrets", true}}},
      {"save_exported_spec", json{{"filePath", (base_ / "out.md").string()}, {"content", "x"}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(Dispatcher::runs_on_file_queue(command));
    std::unique_ptr<Call> c = std::make_unique<ThreadCall>(command, args);
    // The future has to be taken while c still owns the call.
    auto answered = static_cast<ThreadCall&>(*c).answered_on();
    ASSERT_TRUE(dispatcher_->dispatch(c));
    // This wait is bounded and asserted because the get() below would otherwise block without
    // limit on a command that never answers.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(answered.get(), std::this_thread::get_id());
  }
  // So do the settings, which init_workspace changes; the other commands
  // answer in place.
  for (const char* command : {"get_settings", "save_settings", "get_app_info"}) {
    EXPECT_TRUE(Dispatcher::runs_on_file_queue(command)) << command;
  }
  for (const char* command : {"parse_curl_command", "proxy_status", "mock_update_rules", "list_history"}) {
    EXPECT_FALSE(Dispatcher::runs_on_file_queue(command)) << command;
  }
}

TEST_F(WorkspaceCommands, FileCommandsRunInTheOrderDelivered) {
  // Creates the workspace with its starter collection, which is the extra entry in every count
  // below.
  ASSERT_TRUE(call("init_workspace", json::object()).ok);
  // Each save is dispatched without waiting; the listing behind it sees it.
  std::vector<std::shared_ptr<CallLog>> logs;
  for (int i = 0; i < 20; ++i) {
    json collection = {{"id", "c" + std::to_string(i)}, {"name", "C" + std::to_string(i)},
                       {"fileName", "c" + std::to_string(i) + ".yaml"}, {"description", ""}, {"requests", json::array()}};
    // Saves and listings alternate, so in logs the even positions hold saves and the odd ones the
    // listing sent right after.
    for (auto [command, args] : {std::pair{"save_collection", json{{"collection", collection}}},
                                 std::pair{"list_collections", json::object()}}) {
      std::shared_ptr<CallLog> log;
      auto c = make_call(command, args, log);
      ASSERT_TRUE(dispatcher_->dispatch(c));
      logs.push_back(log);
    }
  }
  for (std::size_t i = 0; i < logs.size(); i += 2) {
    auto saved = logs[i]->wait_answer();
    auto listed = logs[i + 1]->wait_answer();
    ASSERT_TRUE(saved && listed);
    ASSERT_TRUE(saved->ok) << saved->json;
    ASSERT_TRUE(listed->ok) << listed->json;
    // At i = 0 the listing must show the starter and c0, so 0 / 2 + 2 = 2; at i = 38 it must show
    // 21. A listing that overtook its save would be one short, and one that ran late would count
    // later saves too.
    EXPECT_EQ(json::parse(listed->json).size(), i / 2 + 2) << "starter plus every collection saved so far";
    EXPECT_EQ(logs[i]->answer_count(), 1u);
    EXPECT_EQ(logs[i + 1]->answer_count(), 1u);
  }
}

// A file command that does not come back holds up the file commands behind
// it, but neither the thread that delivers calls nor the other commands.
TEST(FileQueue, StuckWorkHoldsUpOnlyTheQueue) {
  Runtime runtime(2);
  FileQueue queue(runtime);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::vector<int> order;

  // The posted lambdas capture nothing, so they reach the test's locals through these static
  // pointers.
  static std::mutex* g_mutex;
  static std::condition_variable* g_cv;
  static bool* g_release;
  static std::vector<int>* g_order;
  g_mutex = &mutex;
  g_cv = &cv;
  g_release = &release;
  g_order = &order;

  auto state = create_app_state(std::nullopt);
  const CommandContext ctx{state.get(), &runtime, nullptr};
  std::shared_ptr<CallLog> first_log;
  std::shared_ptr<CallLog> second_log;
  queue.post(
      [](std::unique_ptr<Call> c, const CommandContext&) {
        std::unique_lock lock(*g_mutex);
        // The wait gives up the mutex, so the test can set the flag and a wrongly parallel second
        // handler could get in and push its 2 first. The time limit keeps a broken test from
        // hanging for good.
        g_cv->wait_for(lock, std::chrono::seconds(20), [] { return *g_release; });
        g_order->push_back(1);
        c->resolve("1");
      },
      make_call("stuck", json::object(), first_log), ctx);
  queue.post(
      [](std::unique_ptr<Call> c, const CommandContext&) {
        std::lock_guard lock(*g_mutex);
        g_order->push_back(2);
        c->resolve("2");
      },
      make_call("behind", json::object(), second_log), ctx);

  // Posting returned at once; another command answers in place meanwhile.
  const Dispatcher dispatcher(ctx);
  std::shared_ptr<CallLog> status_log;
  auto status = make_call("proxy_status", json::object(), status_log);
  ASSERT_TRUE(dispatcher.dispatch(status));
  // Read without waiting: a command that answers in place has done so by the time dispatch
  // returns.
  EXPECT_EQ(status_log->answer_count(), 1u);
  // The first handler is still waiting for the flag, so an answer here would mean that the queue
  // ran two pieces of work at once.
  EXPECT_EQ(second_log->answer_count(), 0u);

  {
    // The flag changes under the mutex; otherwise the handler could test it, miss the notification
    // and sleep until its time limit.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Both answers are awaited before the test ends, since the handlers use its local mutex,
  // condition variable and vector.
  ASSERT_TRUE(first_log->wait_answer());
  ASSERT_TRUE(second_log->wait_answer());
  // The handlers answer while holding the mutex, so this lock also waits until the second one has
  // let go of it.
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(WorkspaceCommands, ARefusedFolderLeavesTheSettingsAsTheyWere) {
  // Kept for the failure message below; the comparison itself uses the answers and the parsed
  // file.
  const std::string before_file = settings_file();
  const Answer before = call("get_settings", json::object());
  const std::string old_root = json::parse(before.json)["workspacePath"];

  // A regular file stands where a parent folder would be needed, so creating "a-file/ws" has to
  // fail.
  std::ofstream(base_ / "a-file") << "x";
  const std::string bad = (base_ / "a-file" / "ws").string();
  const Answer refused = call("init_workspace", json{{"customPath", bad}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(json::parse(refused.json)["code"], "IO_ERROR") << refused.json;

  EXPECT_EQ(call("get_settings", json::object()), before);
  // The file is checked besides the answer, because a refused path that reached the disk would
  // show up only after a restart.
  const auto in_file = wire::read_json_text<AppSettings>(settings_file());
  ASSERT_TRUE(in_file) << in_file.error() << "\n" << settings_file() << "\n(before: " << before_file << ")";
  EXPECT_EQ(in_file->workspacePath, old_root);

  // Every later workspace command, also after a restart, still works.
  use_state();
  const Answer info = call("init_workspace", json(json::object()));
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(json::parse(info.json)["workspacePath"], old_root);
  EXPECT_TRUE(call("list_collections", json::object()).ok);

  // A usable folder is kept.
  const std::string good = (base_ / "other-ws").string();
  const Answer moved = call("init_workspace", json{{"customPath", good}});
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(json::parse(call("get_settings", json::object()).json)["workspacePath"], good);
  use_state();
  EXPECT_EQ(json::parse(call("get_settings", json::object()).json)["workspacePath"], good);
}

// The folder a custom path names is fixed when it is chosen: a relative path
// is stored and answered absolute, and a path that the system would cut at
// a NUL character is refused before anything is stored or created.
TEST_F(WorkspaceCommands, CustomPathsAreStoredAbsoluteOrRefusedBeforeAnyFileWork) {
  const fs::path start = base_ / "start here";
  fs::create_directories(start);
  const fs::path was = fs::current_path();
  fs::current_path(start);
  // The current folder belongs to the whole process. The destructor restores it even when an
  // ASSERT returns early, and before TearDown removes the folder the test stands in.
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{was};
  const std::string old_root = json::parse(call("get_settings", json::object()).json)["workspacePath"];

  struct Case {
    std::string given;
    std::optional<std::string> stored;  // none: refused
  };
  // The folder that would appear if the path were cut at its NUL. The explicit lengths in the
  // cases keep that character, where a plain literal would end at it.
  const std::string cut = (base_ / "cut").string();
  // Order matters: the refused cases come last and expect the settings to hold the folder stored
  // by the "abs" case.
  const std::vector<Case> cases = {
      {"rel ws", (start / "rel ws").string()},
      {"nested/ws", (start / "nested/ws").string()},
      {(base_ / "abs").string(), (base_ / "abs").string()},
      {cut + std::string("\0tail/ws", 8), std::nullopt},
      {std::string("\0", 1) + "/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Answer answer = call("init_workspace", json{{"customPath", c.given}});
    const std::string settings_now = json::parse(call("get_settings", json::object()).json)["workspacePath"];
    if (c.stored) {
      ASSERT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(json::parse(answer.json)["workspacePath"], *c.stored);
      EXPECT_EQ(settings_now, *c.stored);
      // The starter file shows that the workspace was really set up at the stored path, not just
      // recorded there.
      EXPECT_TRUE(fs::exists(fs::path(*c.stored) / "collections" / "starter-api.yaml"));
    } else {
      ASSERT_FALSE(answer.ok);
      const json err = json::parse(answer.json);
      EXPECT_EQ(err["code"], "INVALID_INPUT") << answer.json;
      EXPECT_NE(err["message"].get<std::string>().find("NUL"), std::string::npos) << answer.json;
      EXPECT_EQ(settings_now, (base_ / "abs").string()) << "the settings stay as they were";
      EXPECT_FALSE(fs::exists(cut));
    }
  }
  // Started from another folder, the stored workspace is the same one.
  fs::current_path(base_);
  use_state();
  const Answer again = call("init_workspace", json::object());
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(json::parse(again.json)["workspacePath"], (base_ / "abs").string());
  // Shows that "abs" differs from the initial root, so the check above cannot pass by falling back
  // to that root.
  EXPECT_NE(old_root, (base_ / "abs").string());
}

// One file that does not read leaves the others listed: init_workspace
// names it with its reason, list_collections answers the readable ones.
TEST_F(WorkspaceCommands, UnreadableCollectionFilesAreSkippedAndNamed) {
  const Answer first = call("init_workspace", json::object());
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(json::parse(first.json)["skipped"], json::array());
  const fs::path collections = fs::path(json::parse(first.json)["workspacePath"].get<std::string>()) / "collections";
  const fs::path fifo = collections / "pipe.yaml";
  // Opening a FIFO for reading normally blocks until a writer comes, so a listing that opened it
  // unchecked would hold up the file queue.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Well-formed YAML that lacks a required field, under the other extension, so ".yml" files are
  // shown to be considered too.
  std::ofstream(collections / "broken.yml") << "id: x\n";

  const Answer info = call("init_workspace", json::object());
  ASSERT_TRUE(info.ok) << info.json;
  const json got = json::parse(info.json);
  ASSERT_EQ(got["collections"].size(), 1u) << info.json;
  EXPECT_EQ(got["collections"][0]["fileName"], "starter-api.yaml");
  // A map makes the comparison independent of the order in which skipped files are named.
  std::map<std::string, std::string> reasons;
  for (const auto& s : got["skipped"]) reasons[s["fileName"]] = s["reason"];
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {"broken.yml", "YAML error: missing field `name` at line 1 column 1"},
                         {"pipe.yaml", "I/O error: not a regular file: " + fifo.string()}}));

  const Answer listed = call("list_collections", json::object());
  ASSERT_TRUE(listed.ok) << listed.json;
  ASSERT_EQ(json::parse(listed.json).size(), 1u);
  EXPECT_TRUE(json::parse(listed.json).is_array());
}

}  // namespace
}  // namespace harbinet
