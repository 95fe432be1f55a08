// The updater plugin's commands against a local HTTP server on 127.0.0.1,
// with keys and signatures made by Debian's minisign. The host is a small
// fake with a real runtime; calls and channels record what they receive.
#include "src/shell/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/args.h"
#include "src/runtime/runtime.h"
#include "src/shell/config.h"
#include "src/shell/shell_call.h"
#include "src/updater/updater.h"
#include "tests/updater/updater_support.h"

namespace harbinet::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace harbinet::updater_testing;
using harbinet::testing::write_file;

// What a call was answered with; filled on whatever thread answers.
struct Answer {
  // Guards the fields below: deliver() writes them from the answering thread while the test waits
  // with the same mutex.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool ok = false;
  std::string json;
};

// Messages of one channel, in the order sent.
class RecordingChannel final : public Channel {
 public:
  // Parses on arrival, so text that is not JSON throws on the sending thread. It reports success
  // for each message it keeps.
  bool send(std::string message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(json::parse(message));
    return true;
  }
  std::vector<json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> messages_;
};

// A call as the page makes it; a channel argument is any object with
// "__channel", and every one of them is the same recorder.
class FakeCall final : public Call {
 public:
  // The answer and the channel are shared with the test because the call itself is handed over to
  // the command and destroyed there, perhaps on another thread, while the test still reads both.
  FakeCall(std::string command, json args, std::shared_ptr<Answer> answer, std::shared_ptr<RecordingChannel> channel)
      : command_(std::move(command)), args_(std::move(args)), answer_(std::move(answer)), channel_(std::move(channel)) {}
  ~FakeCall() override {
    // Rejects a call that is destroyed unanswered, so the waiting test wakes at once with the text
    // dropped instead of sitting out its 60 seconds. The inner quotes make it a JSON string, which
    // call() has to parse. It must happen in this destructor, while answer_ and this class's
    // deliver() still exist.
    if (!answered()) reject("\"dropped\"");
  }
  std::string_view command() const override { return command_; }
  const json& args() const override { return args_; }
  Result<std::shared_ptr<Channel>, std::string> channel(std::string_view key) override {
    // A missing key throws here instead of giving the error below, so a command has to check for
    // the key first. A value such as 5 is present but not an object, and gets the error.
    const json& v = args_.at(std::string(key));
    if (!v.is_object() || !v.contains("__channel")) return unexpected(std::string("expected a channel"));
    return std::shared_ptr<Channel>(channel_);
  }

 protected:
  void deliver(bool ok, std::string json) noexcept override {
    // Sets all fields under the lock before notifying, so a waiter that sees done also sees the
    // matching ok and text.
    std::lock_guard lock(answer_->mutex);
    answer_->done = true;
    answer_->ok = ok;
    answer_->json = std::move(json);
    answer_->changed.notify_all();
  }

 private:
  std::string command_;
  json args_;
  std::shared_ptr<Answer> answer_;
  std::shared_ptr<RecordingChannel> channel_;
};

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, std::string) noexcept override {}
};

// Only context() and runtime() matter to the updater.
class FakeHost final : public ShellHost {
 public:
  const AppContext& context() const override { return context_; }
  PermissionSet& permissions() override { return context_.permissions; }
  GtkWindow* window(std::string_view) override { return nullptr; }
  AppState* state() override { return nullptr; }
  Runtime& runtime() override { return runtime_; }
  EventSink& events() override { return events_; }
  EventListeners& listeners() override { return listeners_; }
  const std::optional<std::filesystem::path>& app_dir() const override { return app_dir_; }
  bool automation() const override { return false; }
  void request_exit(int) override {}
  void request_restart() override {}

  // Public so that tests can change endpoints and key between calls. They do this without
  // rebuilding the plugin, which therefore has to read the configuration when a command runs and
  // not when it is created.
  AppContext context_;

 private:
  Runtime runtime_{2};
  NoEvents events_;
  EventListeners listeners_;
  std::optional<std::filesystem::path> app_dir_;
};

struct Outcome {
  bool ok = false;
  json value;  // the answer as JSON (a rejection's text is a JSON string)
  std::vector<json> events;

  std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

const json kChannel = {{"__channel", 1}};

// The release site (see ReleaseSiteTest), plus signed-by-other: the
// release's bytes signed with other_.
class UpdaterPluginTest : public ReleaseSiteTest {
 protected:
  UpdaterPluginTest() : ReleaseSiteTest(300000, fs::perms(0755)) {}

  void SetUp() override {
    ReleaseSiteTest::SetUp();
    // A fatal failure in the base SetUp() only returns from that function, so without this check
    // the lines below would run on a half-built site.
    if (HasFatalFailure()) return;
    write_file(www_ / "signed-by-other", payload_);
    // The file has to be written first, as it is what gets signed. Its bytes equal the release's,
    // so only the key differs.
    other_signature_ = sign_file(other_, www_ / "signed-by-other", "-H");
    host_.context_.updater.endpoints = {url("/latest.json")};
    host_.context_.updater.pubkey = base64_of(ours_.public_text);
    make_plugin("0.2.1");
  }

  // Replaces the plugin and its command table, leaving the host as it is. The table is emptied
  // first so that no handler of the old plugin remains when that plugin is destroyed.
  void make_plugin(const std::string& current_version) {
    commands_.clear();
    UpdaterPluginOptions options;
    options.install_target = app_ / "harbinet";
    options.current_version = current_version;
    plugin_ = make_updater_plugin(options);
    plugin_->add_commands(commands_, host_);
  }

  // Serves latest.json offering 0.3.0 from `download_url` with `signature`.
  void publish(const std::string& download_url, const std::string& signature, bool with_date = true) const {
    // The version carries a leading v, while the check is expected to answer 0.3.0 without it. The
    // signature goes in as base64 of its text.
    json m = {{"version", "v0.3.0"},
              {"notes", "Faster proxy"},
              {"platforms", {{"linux-x86_64", {{"url", download_url}, {"signature", base64_of(signature)}}}}}};
    if (with_date) m["pub_date"] = "2025-01-31T12:00:00Z";
    write_file(www_ / "latest.json", m.dump());
  }

  // Calls `command` and waits (bounded) for its answer.
  Outcome call(const std::string& command, json args = json::object()) {
    // Shared ownership matters on a timeout: call() returns, yet a late answer still writes into
    // live objects.
    auto answer = std::make_shared<Answer>();
    auto channel = std::make_shared<RecordingChannel>();
    const auto it = commands_.find(command);
    if (it == commands_.end()) {
      ADD_FAILURE() << "no command " << command;
      return {};
    }
    // The handler takes the call over and may answer before it returns or later from another
    // thread. The predicate in the wait below covers both, as it checks done before sleeping.
    it->second(std::make_unique<FakeCall>(command, std::move(args), answer, channel));
    std::unique_lock lock(answer->mutex);
    const bool done = answer->changed.wait_for(lock, std::chrono::seconds(60), [&] { return answer->done; });
    if (!done) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    // Channel messages are read only after the answer, so those sent before it are included. An
    // answer that is not valid JSON throws here.
    return Outcome{answer->ok, json::parse(answer->json), channel->messages()};
  }

  // The rid of the update that the check finds.
  std::uint64_t found_rid() {
    // Each check registers a further update, so calling this twice gives two ids for the same
    // release. On failure the result is 0, an id that the commands refuse as unknown.
    const Outcome found = call("updater:check");
    EXPECT_TRUE(found.ok) << found.text();
    if (!found.ok || !found.value.is_object()) return 0;
    return found.value.at("rid").get<std::uint64_t>();
  }

  std::string other_signature_;
  // The host (and its runtime) goes before the plugin and its commands.
  std::unique_ptr<ShellPlugin> plugin_;
  ShellCommandTable commands_;
  FakeHost host_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(UpdaterPluginTest, CheckAnswersNullOrTheNewerRelease) {
  publish(url("/harbinet-0.3.0"), signature_);
  struct Case {
    const char* current;
    bool offered;
  };
  // Versions compare by semantic versioning: 0.3.0-rc.1 is a prerelease and so older than the
  // offered 0.3.0, while the equal 0.3.0 and the higher 1.0.0 get null.
  for (const Case& c : {Case{"0.2.1", true}, Case{"0.3.0-rc.1", true}, Case{"0.3.0", false}, Case{"1.0.0", false}}) {
    make_plugin(c.current);
    const Outcome found = call("updater:check", {{"timeout", 5000}});
    ASSERT_TRUE(found.ok) << c.current << ": " << found.text();
    if (!c.offered) {
      EXPECT_TRUE(found.value.is_null()) << c.current << ": " << found.text();
      continue;
    }
    ASSERT_TRUE(found.value.is_object()) << found.text();
    EXPECT_GT(found.value.at("rid").get<std::uint64_t>(), 0u);
    // The id differs from check to check, so it is taken out and the remainder compared as a
    // whole, which also catches extra or missing keys.
    json rest = found.value;
    rest.erase("rid");
    EXPECT_EQ(rest, (json{{"currentVersion", c.current},
                          {"version", "0.3.0"},
                          {"date", "2025-01-31T12:00:00Z"},
                          {"body", "Faster proxy"}}));
  }
}

TEST_F(UpdaterPluginTest, EachFoundUpdateHasAnIdOfItsOwnAndAMissingDateIsNull) {
  publish(url("/harbinet-0.3.0"), signature_, false);
  const Outcome first = call("updater:check");
  // An explicit null timeout is accepted just like an absent one.
  const Outcome second = call("updater:check", {{"timeout", nullptr}});
  ASSERT_TRUE(first.ok && second.ok) << first.text() << " / " << second.text();
  EXPECT_TRUE(first.value.at("date").is_null());
  EXPECT_NE(first.value.at("rid"), second.value.at("rid"));
  // Another plugin in the same process does not reuse them.
  make_plugin("0.2.1");
  const Outcome third = call("updater:check");
  ASSERT_TRUE(third.ok) << third.text();
  EXPECT_NE(third.value.at("rid"), first.value.at("rid"));
  EXPECT_NE(third.value.at("rid"), second.value.at("rid"));
}

TEST_F(UpdaterPluginTest, CheckFailuresRejectWithPlainText) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> setup;
    json args;
    std::string reason;
  };
  const std::string bad_timeout =
      wire::read_json_value<std::uint64_t>(json("soon")).error();  // the wire reader's own wording
  // No latest.json is published in this test, so the first case gets a 404 from the local server.
  // The last reason stops after the colon, which leaves the detail for a negative number open.
  const Case cases[] = {
      {"manifest missing", [](FakeHost&) {}, json::object(), "the server answered HTTP 404 Not Found"},
      {"no endpoint", [](FakeHost& h) { h.context_.updater.endpoints.clear(); }, json::object(),
       "no update endpoint is configured"},
      {"endpoint not https",
       [](FakeHost& h) { h.context_.updater.endpoints = {"http://example.invalid/latest.json"}; }, json::object(),
       "must use https"},
      {"timeout of the wrong type", [](FakeHost&) {}, {{"timeout", "soon"}},
       invalid_args_text("timeout", "updater:check", bad_timeout)},
      {"negative timeout", [](FakeHost&) {}, {{"timeout", -1}}, "invalid args `timeout` for command `updater:check`: "},
  };
  const AppContext saved = host_.context_;
  for (const Case& c : cases) {
    // Undoes the previous case, otherwise the emptied endpoint list would carry over into later
    // ones.
    host_.context_ = saved;
    c.setup(host_);
    const Outcome out = call("updater:check", c.args);
    EXPECT_FALSE(out.ok) << c.name;
    ASSERT_TRUE(out.value.is_string()) << c.name << ": " << out.value.dump();
    EXPECT_TRUE(contains(out.text(), c.reason)) << c.name << ": " << out.text();
  }
}

// Started, then Progress pieces adding up to the file, then Finished.
void expect_download_events(const std::vector<json>& events, const json& content_length, std::size_t size) {
  // The shortest valid run is Started, one Progress and Finished. A failed assertion leaves only
  // this helper; the calling test goes on.
  ASSERT_GE(events.size(), 3u);
  // The length is passed as JSON so that null can stand for one the server did not give.
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].at("event"), "Progress") << events[i].dump();
    ASSERT_EQ(events[i].size(), 2u) << events[i].dump();
    const std::uint64_t piece = events[i].at("data").at("chunkLength").get<std::uint64_t>();
    EXPECT_GT(piece, 0u);
    sum += piece;
  }
  EXPECT_EQ(sum, size);
}

TEST_F(UpdaterPluginTest, DownloadAndInstallReportsProgressAndReplacesTheTarget) {
  struct Case {
    const char* path;
    json content_length;
  };
  // A chunked response has no Content-Length, so the second case expects null, written as json(),
  // though the bytes are the same.
  for (const Case& c : {Case{"/harbinet-0.3.0", json(payload_.size())}, Case{"/chunked/harbinet-0.3.0", json()}}) {
    // Puts the old content back, or the second pass could succeed on the file installed by the
    // first.
    write_file(app_ / "harbinet", "old build");
    publish(url(c.path), signature_);
    const std::uint64_t rid = found_rid();
    const Outcome done = call("updater:download_and_install", {{"rid", rid}, {"onEvent", kChannel}});
    ASSERT_TRUE(done.ok) << c.path << ": " << done.text();
    EXPECT_TRUE(done.value.is_null());
    expect_download_events(done.events, c.content_length, payload_.size());
    EXPECT_EQ(read_file(app_ / "harbinet"), payload_) << c.path;
    // The target must be alone in its folder, so a temporary file or backup left by the install
    // would fail here.
    EXPECT_EQ(listing(app_), std::vector<std::string>{"harbinet"});
    struct stat st {};
    ASSERT_EQ(::stat((app_ / "harbinet").c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The installed update is done with.
    const Outcome again = call("updater:install", {{"rid", rid}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text(), "no update with id " + std::to_string(rid));
  }
}

TEST_F(UpdaterPluginTest, DownloadKeepsTheVerifiedBytesUntilInstall) {
  publish(url("/harbinet-0.3.0"), signature_);
  const std::uint64_t rid = found_rid();
  // The id is known but has no bytes yet, which gives another error than an unknown id. The failed
  // install does not use the update up: the same id is downloaded next.
  const Outcome before = call("updater:install", {{"rid", rid}});
  EXPECT_FALSE(before.ok);
  EXPECT_TRUE(contains(before.text(), "has not been downloaded")) << before.text();

  const Outcome downloaded = call("updater:download", {{"rid", rid}, {"onEvent", kChannel}});
  ASSERT_TRUE(downloaded.ok) << downloaded.text();
  EXPECT_TRUE(downloaded.value.is_null());
  expect_download_events(downloaded.events, json(payload_.size()), payload_.size());
  expect_nothing_installed();

  // The file on the server may change now: the kept bytes are what is installed.
  write_file(www_ / "harbinet-0.3.0", "replaced on the server");
  const Outcome installed = call("updater:install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.text();
  EXPECT_TRUE(installed.value.is_null());
  EXPECT_EQ(read_file(app_ / "harbinet"), payload_);
}

TEST_F(UpdaterPluginTest, RefusedUpdatesLeaveTheTargetUntouched) {
  struct Case {
    const char* name;
    std::string download;
    std::string signature;
    std::string pubkey;
    std::string reason;
  };
  const std::string ours = base64_of(ours_.public_text);
  // Each case breaks one thing. In the second the signature does fit the served bytes, so the
  // refusal comes from the key alone.
  const Case cases[] = {
      {"tampered download", url("/harbinet-0.3.0-tampered"), signature_, ours,
       "the update signature does not match the downloaded file"},
      {"signed by another key", url("/signed-by-other"), other_signature_, ours, "was signed with key"},
      {"no key configured", url("/harbinet-0.3.0"), signature_, "", "no updater public key is configured"},
      {"unreadable key", url("/harbinet-0.3.0"), signature_, "not a key", "not a minisign public key"},
  };
  for (const char* command : {"updater:download_and_install", "updater:download"}) {
    for (const Case& c : cases) {
      host_.context_.updater.pubkey = c.pubkey;
      publish(c.download, c.signature);
      // The check itself succeeds even with a missing or unreadable key; such a key is reported
      // only by the download.
      const std::uint64_t rid = found_rid();
      const Outcome out = call(command, {{"rid", rid}, {"onEvent", kChannel}});
      EXPECT_FALSE(out.ok) << command << ", " << c.name;
      EXPECT_TRUE(contains(out.text(), c.reason)) << command << ", " << c.name << ": " << out.text();
      // A refused download keeps nothing to install.
      const Outcome install = call("updater:install", {{"rid", rid}});
      EXPECT_FALSE(install.ok) << command << ", " << c.name;
      EXPECT_TRUE(contains(install.text(), "has not been downloaded")) << install.text();
      expect_nothing_installed();
    }
  }
}

TEST_F(UpdaterPluginTest, ArgumentAndIdFaults) {
  publish(url("/harbinet-0.3.0"), signature_);
  const std::uint64_t rid = found_rid();
  const std::uint64_t unknown = rid + 1000;
  const std::string bad_rid = wire::read_json_value<std::uint64_t>(json("one")).error();
  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  const Case cases[] = {
      {"updater:download", {{"rid", unknown}, {"onEvent", kChannel}}, "no update with id " + std::to_string(unknown)},
      {"updater:install", {{"rid", unknown}}, "no update with id " + std::to_string(unknown)},
      {"updater:download_and_install", {{"rid", 0}, {"onEvent", kChannel}}, "no update with id 0"},
      {"updater:install", json::object(),
       invalid_args_text("rid", "updater:install", missing_key_text("updater:install", "rid"))},
      {"updater:download", {{"onEvent", kChannel}},
       invalid_args_text("rid", "updater:download", missing_key_text("updater:download", "rid"))},
      {"updater:download", {{"rid", "one"}, {"onEvent", kChannel}},
       invalid_args_text("rid", "updater:download", bad_rid)},
      {"updater:download_and_install", {{"rid", rid}},
       invalid_args_text("onEvent", "updater:download_and_install",
                         missing_key_text("updater:download_and_install", "onEvent"))},
      {"updater:download", {{"rid", rid}, {"onEvent", 5}},
       invalid_args_text("onEvent", "updater:download", "expected a channel")},
  };
  for (const Case& c : cases) {
    const Outcome out = call(c.command, c.args);
    EXPECT_FALSE(out.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(out.text(), c.text) << c.command << " " << c.args.dump();
    // The fault has to be found before Started is sent.
    EXPECT_TRUE(out.events.empty()) << c.command;
  }
  expect_nothing_installed();
}

TEST_F(UpdaterPluginTest, ASecondDownloadOfTheSameUpdateIsRefusedWhileOneRuns) {
  // A listener that never answers holds downloads open until it is closed.
  std::uint16_t stall_port = 0;
  const int stall = harbinet::testing::listen_on_loopback(8, stall_port);
  ASSERT_GE(stall, 0);
  // Only the download goes to the stalled port; the manifest still comes from the normal server,
  // so checks keep working.
  publish("http://127.0.0.1:" + std::to_string(stall_port) + "/harbinet-0.3.0", signature_);
  const std::uint64_t rid = found_rid();
  const std::uint64_t other = found_rid();

  // Starts a download without waiting for its answer.
  const auto start = [this](std::uint64_t id) {
    auto answer = std::make_shared<Answer>();
    commands_.at("updater:download")(std::make_unique<FakeCall>(
        "updater:download", json{{"rid", id}, {"onEvent", kChannel}}, answer, std::make_shared<RecordingChannel>()));
    return answer;
  };
  // The calls below follow at once, so the handler must have marked the update as busy by the time
  // it returns.
  const auto first = start(rid);
  for (const char* command : {"updater:download", "updater:download_and_install", "updater:install"}) {
    const Outcome busy = call(command, {{"rid", rid}, {"onEvent", kChannel}});
    EXPECT_FALSE(busy.ok) << command;
    EXPECT_EQ(busy.text(), "update " + std::to_string(rid) + " is already being downloaded or installed") << command;
  }
  // Another update is not held up by it.
  const auto second = start(other);

  ::close(stall);
  // Closing the listener breaks both pending connections, so each download now fails and answers.
  for (const auto& answer : {first, second}) {
    std::unique_lock lock(answer->mutex);
    ASSERT_TRUE(answer->changed.wait_for(lock, std::chrono::seconds(60), [&] { return answer->done; }));
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(contains(answer->json, "the update download failed")) << answer->json;
  }
  // Once it has ended, the update may be downloaded again.
  const Outcome retry = call("updater:download", {{"rid", rid}, {"onEvent", kChannel}});
  // The port is closed, so the retry fails too, but with a download error instead of the busy
  // text, which shows that the first attempt released the update.
  EXPECT_FALSE(retry.ok);
  EXPECT_TRUE(contains(retry.text(), "the update download failed")) << retry.text();
  expect_nothing_installed();
}

TEST(UpdaterContext, EnvironmentOverridesEndpointAndKey) {
  struct Case {
    const char* endpoint;
    const char* pubkey;
    std::string want_endpoint;
    std::string want_pubkey;
  };
  // An unset variable and an empty one both give the built-in value. Any other value is passed on
  // unchanged.
  const Case cases[] = {
      {nullptr, nullptr, std::string(updater::kDefaultEndpoint), std::string(updater::kDefaultPublicKey)},
      {"", "", std::string(updater::kDefaultEndpoint), std::string(updater::kDefaultPublicKey)},
      {"http://127.0.0.1:9/latest.json", "a2V5", "http://127.0.0.1:9/latest.json", "a2V5"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : {std::pair{kUpdaterEndpointVariable, c.endpoint},
                                      std::pair{kUpdaterPubkeyVariable, c.pubkey}}) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    }
    // The variables are read here and cleared right after, before the first assertion, so a failed
    // case cannot leave them set for other tests.
    auto ctx = generate_context(embedded_assets());
    ::unsetenv(kUpdaterEndpointVariable);
    ::unsetenv(kUpdaterPubkeyVariable);
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->updater.endpoints, std::vector<std::string>{c.want_endpoint});
    EXPECT_EQ(ctx->updater.pubkey, c.want_pubkey);
  }
}

}  // namespace
}  // namespace harbinet::shell
