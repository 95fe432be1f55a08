/*
 * Tests the rules that decide what the page may do: which shell commands a window may call, which
 * links may be opened outside, and where the window may navigate. Shell commands need a permission
 * before the router runs them, while application commands go to the dispatcher without one. The
 * router tests change the same permission set that the router consults, so a new capability
 * affects the next call. The remaining tests fix the window settings and the event commands.
 */
#include "src/shell/permissions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/dispatcher.h"
#include "src/shell/config.h"
#include "src/shell/navigation.h"
#include "src/shell/router.h"
#include "src/shell/shell_call.h"
#include "tests/commands/fake_call.h"

namespace harbinet::shell {
namespace {

using harbinet::testing::CallLog;
using harbinet::testing::make_call;
using nlohmann::json;

TEST(MainWindowPermissions, AllowTheStaticSetOnly) {
  const PermissionSet set = PermissionSet::for_main_window();
  for (const char* c : {"event:listen", "event:unlisten", "event:emit", "event:emit_to", "dialog:open", "dialog:save",
                        "dialog:message", "opener:open_url", "opener:reveal_item_in_dir", "path:join",
                        "path:resolve_directory", "path:basename"}) {
    EXPECT_TRUE(set.allows("main", c)) << c;
    // The window label is part of the decision: the same command is refused for a window the set
    // does not name.
    EXPECT_FALSE(set.allows("other", c)) << c;
  }
  // Updater and process commands are absent until a capability adds them. The last entries show
  // that names are matched exactly: a trailing space, a capital letter or an empty half is
  // refused.
  for (const char* c : {"updater:check", "updater:download_and_install", "process:restart", "process:exit",
                        "fs:read_text_file", "shell:execute", "event:listen ", "Event:listen", "dialog:", ":open"}) {
    EXPECT_FALSE(set.allows("main", c)) << c;
  }
}

TEST(MainWindowPermissions, DirectUpdaterAddsUpdaterAndProcessOnce) {
  PermissionSet set = PermissionSet::for_main_window();
  const Capability cap = PermissionSet::direct_updater_capability();
  EXPECT_EQ(cap.identifier, "direct-updater");
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(cap.permissions, (std::vector<std::string>{"updater:default", "process:default"}));

  // The two `:default` permissions expand to the individual commands checked below. What the set
  // allowed before, such as dialog:open, stays allowed.
  ASSERT_TRUE(set.add_capability(cap));
  for (const char* c : {"updater:check", "updater:download", "updater:install", "updater:download_and_install",
                        "process:restart", "process:exit", "dialog:open"}) {
    EXPECT_TRUE(set.allows("main", c)) << c;
  }
  // Adding is not idempotent: a repeated capability is reported as a failure, so a caller must not
  // take false to mean that the permission is missing.
  EXPECT_FALSE(set.add_capability(cap)) << "the same capability twice";
  EXPECT_TRUE(set.has_capability("direct-updater"));
}

TEST(MainWindowPermissions, AFaultyCapabilityChangesNothing) {
  PermissionSet set = PermissionSet::for_main_window();
  const auto before = set.allowed_commands("main");
  // The known process:default stands before the unknown fs:default on purpose. If permissions were
  // applied one at a time, process:exit would stay allowed after the failure. The second
  // capability fails because it names no window.
  EXPECT_FALSE(set.add_capability(Capability{"x", {"main"}, {"process:default", "fs:default"}}));
  EXPECT_FALSE(set.add_capability(Capability{"y", {}, {"process:default"}}));
  EXPECT_EQ(set.allowed_commands("main"), before);
  EXPECT_FALSE(set.allows("main", "process:exit"));
  EXPECT_FALSE(set.has_capability("x"));
}

TEST(OpenerScope, OnlyMailTelAndWebLinks) {
  struct Case {
    const char* url;
    bool in;
  };
  // The scheme is compared without regard to case. Web links need the two slashes, so `http:/x` is
  // out, while `mailto:` and `tel:` need only the colon. The application's own scheme is not for
  // opening outside.
  const Case cases[] = {
      {"https://harbinet.dev/docs", true}, {"http://127.0.0.1:9099/", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:team@harbinet.dev", true},  {"tel:+4912345", true},           {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},      {"harbinet://app/index.html", false}, {"ftp://host/", false},
      {"http:/x", false},                  {"", false},                      {"data:text/html,x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_in_opener_scope(c.url), c.in) << c.url;
}

TEST(Navigation, OnlyOurPagesLoadAndClickedWebLinksGoOut) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    bool new_window;
    bool click;
    V verdict;
  };
  const Case cases[] = {
      {"harbinet://app/index.html", false, false, V::Allow},
      {"harbinet://app/index.html#/runner", false, true, V::Allow},
      {"harbinet://app/index.html", true, true, V::Deny},  // never a second window
      {"harbinet://apps/index.html", false, false, V::Deny},
      {"harbinet://app", false, false, V::Deny},
      {"file:///home/u/dropped.yaml", false, false, V::Deny},  // a file dropped on the window
      {"about:blank", false, false, V::Deny},
      {"https://harbinet.dev/", false, false, V::Deny},  // script navigation
      {"https://harbinet.dev/", false, true, V::OpenExternally},
      {"https://harbinet.dev/", true, true, V::OpenExternally},  // target=_blank link
      {"mailto:a@b.c", false, true, V::OpenExternally},
      {"file:///etc/passwd", false, true, V::Deny},
      {"blob:harbinet://app/1234", false, false, V::Deny},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri, c.new_window, c.click), c.verdict) << c.uri << " " << c.new_window << c.click;
  }
}

TEST(ShellConfig, WindowPolicyAndIdentity) {
  EXPECT_EQ(window_title(), "Harbinet — Zorbl API 工作台");
  EXPECT_EQ(start_url(), "harbinet://app/index.html");
  // Compared as a whole, so even a reordered directive fails. Scripts come only from the page's
  // own origin, inline styles are allowed, and http and ws connections may go to any port on
  // 127.0.0.1.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost "
            "http://127.0.0.1:* ws://127.0.0.1:*; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // A default-constructed configuration must already hold the real window settings, because
  // nothing is set before these checks.
  const WindowConfig w;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, window_title());
  EXPECT_EQ(w.page, "/index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1360, 860));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1024, 680));
  EXPECT_TRUE(w.centered);
  EXPECT_EQ(std::tuple(w.background.red, w.background.green, w.background.blue, w.background.alpha),
            std::tuple(248, 250, 252, 255));
  EXPECT_EQ(package_description().rfind("Harbinet (Zorbl API 工作台) — ", 0), 0u);
}

// The router in front of the dispatcher, with a dispatcher that has no
// state: application commands still reach it whatever the permission set.
class RouterTest : public ::testing::Test {
 protected:
  // The router is built from the three other members, so they are declared before it and
  // constructed first. The commands added in the body are still found, as the router looks at this
  // same table and not at a copy.
  RouterTest() : dispatcher_(CommandContext{}), router_(dispatcher_, commands_, permissions_, "main") {
    commands_["dialog:open"] = [this](std::unique_ptr<Call> call) {
      ++ran_;
      call->resolve("\"/picked\"");
    };
    commands_["updater:check"] = [](std::unique_ptr<Call> call) { call->resolve("null"); };
  }

  // A missing answer is recorded as a failure and replaced by a default one, so the calling test
  // goes on to its own comparison and does not throw.
  harbinet::testing::Answer route(const char* command, json args = json::object()) {
    std::shared_ptr<CallLog> log;
    router_.route(make_call(command, std::move(args), log));
    auto a = log->wait_answer(std::chrono::seconds(5));
    EXPECT_TRUE(a) << command;
    return a.value_or(harbinet::testing::Answer{});
  }

  PermissionSet permissions_ = PermissionSet::for_main_window();
  ShellCommandTable commands_;
  Dispatcher dispatcher_;
  Router router_;
  int ran_ = 0;
};

TEST_F(RouterTest, ShellCommandsNeedThePermission) {
  EXPECT_EQ(route("dialog:open"), (harbinet::testing::Answer{true, "\"/picked\""}));
  EXPECT_EQ(ran_, 1);
  // The handler is in the table from the start, so this refusal comes from the permission set
  // alone. The same call succeeds once the capability is added.
  EXPECT_EQ(route("updater:check"),
            (harbinet::testing::Answer{false, "\"Command updater:check not allowed for window main\""}));
  ASSERT_TRUE(permissions_.add_capability(PermissionSet::direct_updater_capability()));
  EXPECT_EQ(route("updater:check"), (harbinet::testing::Answer{true, "null"}));
  // Allowed, but no plugin offers it.
  EXPECT_EQ(route("process:restart"), (harbinet::testing::Answer{false, "\"Command process:restart not found\""}));
  // This command is missing from the table as well, yet the answer is a refusal and not "not
  // found": the permission is checked before the table.
  EXPECT_EQ(route("fs:write_file"),
            (harbinet::testing::Answer{false, "\"Command fs:write_file not allowed for window main\""}));
}

TEST_F(RouterTest, ApplicationCommandsAreReachableRegardless) {
  // A command without state runs its body...
  const auto parsed = route("parse_curl_command", json{{"command", "curl http://127.0.0.1:1/x"}});
  EXPECT_TRUE(parsed.ok) << parsed.json;
  // ...one with state answers that the state is missing (not a refusal),
  // and a name that is no command gets the not-found text.
  const auto status = route("proxy_status");
  EXPECT_FALSE(status.ok);
  EXPECT_NE(status.json.find("state"), std::string::npos);
  EXPECT_EQ(route("send_Http_request"), (harbinet::testing::Answer{false, "\"Command send_Http_request not found\""}));
  // The same command that ran above now fails while its arguments are read, since `route` passes
  // an empty object by default.
  EXPECT_EQ(route("parse_curl_command"),
            (harbinet::testing::Answer{false, "\"invalid args `command` for command `parse_curl_command`: command "
                                              "parse_curl_command missing required key command\""}));
}

// A sink that records what the event commands send.
class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) noexcept override {
    // The event name arrives as a view, so it is copied into a string that outlives the call.
    sent.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST(EventCommands, ListenUnlistenAndEmit) {
  ShellCommandTable table;
  EventListeners listeners;
  RecordingEvents events;
  // The handlers work on these very objects, which must therefore outlive the table's use.
  add_event_commands(table, listeners, events);
  auto call = [&](const char* cmd, json args) {
    std::shared_ptr<CallLog> log;
    table.at(cmd)(make_call(cmd, std::move(args), log));
    return log->wait_answer(std::chrono::seconds(5)).value();
  };

  // The answer to a listen is the handler's number, and the page passes it back as `eventId` to
  // stop listening.
  EXPECT_EQ(call("event:listen", json{{"event", "harbinet://proxy-entry"}, {"handler", 7}}).json, "7");
  EXPECT_TRUE(listeners.has_listener("harbinet://proxy-entry"));
  EXPECT_FALSE(listeners.has_listener("harbinet://mock-hit"));
  // A bad event name and a missing handler number are both refused.
  EXPECT_FALSE(call("event:listen", json{{"event", "bad name!"}, {"handler", 8}}).ok);
  EXPECT_FALSE(call("event:listen", json{{"event", "x"}}).ok);
  EXPECT_EQ(call("event:unlisten", json{{"event", "harbinet://proxy-entry"}, {"eventId", 7}}).json, "null");
  EXPECT_FALSE(listeners.has_listener("harbinet://proxy-entry"));

  EXPECT_TRUE(call("event:emit", json{{"event", "a:b"}, {"payload", {{"n", 1}}}}).ok);
  // Without a payload the event is still sent, with the JSON text null.
  EXPECT_TRUE(call("event:emit", json{{"event", "a:c"}}).ok);
  EXPECT_TRUE(call("event:emit_to", json{{"target", "main"}, {"event", "a:d"}, {"payload", 2}}).ok);
  // A target other than the main window is answered as a success but sends nothing, so the record
  // below has three events for four calls.
  EXPECT_TRUE(call("event:emit_to", json{{"target", "other"}, {"event", "a:e"}}).ok);
  EXPECT_EQ(events.sent, (std::vector<std::pair<std::string, std::string>>{
                             {"a:b", "{\"n\":1}"}, {"a:c", "null"}, {"a:d", "2"}}));
}

}  // namespace
}  // namespace harbinet::shell
