/*
 * Tests the path helpers first as plain functions and then as commands taken from a table,
 * followed by the reading of file dialog options and the shaping of dialog results. Commands are
 * driven through a fake call whose log receives the answer as JSON text. The dialog tests open no
 * dialog; they cover only the conversion on either side of one.
 */
#include "src/shell/paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/shell/dialogs.h"
#include "tests/commands/fake_call.h"

namespace harbinet::shell {
namespace {

using harbinet::testing::CallLog;
using harbinet::testing::make_call;
using nlohmann::json;

TEST(PathFunctions, AreLexical) {
  // These work on the text alone, and the test creates none of the paths. Normalizing drops `.`,
  // lets `..` remove the part before it and strips a trailing slash; an empty path becomes `.`.
  EXPECT_EQ(path_normalize("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(path_normalize("a//b"), "a/b");
  EXPECT_EQ(path_normalize(""), ".");
  EXPECT_EQ(path_normalize("/"), "/");
  // Empty parts are skipped and the joined path is normalized, so `../c` cancels `b`. In the next
  // case an absolute part discards everything before it.
  EXPECT_EQ(path_join({"/a/b", "../c", "", "d.txt"}), "/a/c/d.txt");
  EXPECT_EQ(path_join({"/a", "/abs"}), "/abs");
  EXPECT_EQ(path_basename("/a/report.md", std::nullopt).value(), "report.md");
  EXPECT_EQ(path_basename("/a/report.md", ".md").value(), "report");
  EXPECT_EQ(path_basename("/a/b/", std::nullopt).value(), "b");
  EXPECT_FALSE(path_basename("/", std::nullopt));
  EXPECT_EQ(path_dirname("/a/b/c.txt").value(), "/a/b");
  EXPECT_EQ(path_dirname("/a").value(), "/");
  EXPECT_FALSE(path_dirname("/"));
  // A bare name has no parent and gives an error, not `.`; the root fails in the same way.
  EXPECT_FALSE(path_dirname("file"));
  // Only the text after the last dot counts, and a leading dot, as in `.bashrc`, does not start an
  // extension.
  EXPECT_EQ(path_extname("/a/b.tar.gz").value(), "gz");
  EXPECT_FALSE(path_extname("/a/.bashrc"));
  EXPECT_FALSE(path_extname("/a/b"));
  EXPECT_TRUE(path_is_absolute("/x"));
  EXPECT_FALSE(path_is_absolute("x/y"));
  EXPECT_FALSE(base_directory("nowhere"));
  ASSERT_TRUE(base_directory("home"));
  EXPECT_EQ(base_directory("appLog").value().find("dev.harbinet.app/logs") != std::string::npos, true);
}

TEST(PathCommands, ReadTheirArgumentsAndAnswerText) {
  ShellCommandTable table;
  add_path_commands(table);
  auto call = [&](const char* cmd, json args) {
    std::shared_ptr<CallLog> log;
    // make_call fills `log` by reference. The wait is limited to five seconds, and value() throws
    // if no answer came, which fails the test.
    table.at(cmd)(make_call(cmd, std::move(args), log));
    return log->wait_answer(std::chrono::seconds(5)).value();
  };
  EXPECT_EQ(call("path:join", json{{"paths", {"/a", "b"}}}).json, "\"/a/b\"");
  EXPECT_EQ(call("path:basename", json{{"path", "/a/b.md"}, {"ext", ".md"}}).json, "\"b\"");
  EXPECT_EQ(call("path:is_absolute", json{{"path", "/a"}}).json, "true");
  // Success and failure both put their text in `json`, so this compares the whole answer, flag
  // included. A string result carries its JSON quotes.
  EXPECT_EQ(call("path:dirname", json{{"path", "x"}}), (harbinet::testing::Answer{false, "\"path has no parent\""}));
  EXPECT_EQ(call("path:join", json{{"paths", "/a"}}).json,
            "\"invalid args `paths` for command `path:join`: invalid type: string \\\"/a\\\", expected a sequence\"");
  EXPECT_EQ(call("path:normalize", json::object()).json,
            "\"invalid args `path` for command `path:normalize`: command path:normalize missing required key path\"");
  EXPECT_FALSE(call("path:resolve_directory", json{{"directory", "nowhere"}}).ok);
}

TEST(FileDialogOptions, DefaultsAndFaults) {
  auto opts = read_file_dialog_options(json::object(), "dialog:open");
  ASSERT_TRUE(opts);
  EXPECT_FALSE(opts->directory);
  EXPECT_FALSE(opts->multiple);
  EXPECT_FALSE(opts->default_path);

  // An explicit null for the title is accepted, as if the key had been left out.
  auto full = read_file_dialog_options(
      json{{"directory", true}, {"multiple", false}, {"defaultPath", "/tmp/x.md"}, {"title", nullptr},
           {"filters", {{{"name", "YAML"}, {"extensions", {"yaml", "yml"}}}}}},
      "dialog:open");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->directory);
  EXPECT_EQ(full->default_path, "/tmp/x.md");
  ASSERT_EQ(full->filters.size(), 1u);
  EXPECT_EQ(full->filters[0].extensions, (std::vector<std::string>{"yaml", "yml"}));

  struct Case {
    json args;
    const char* key;
  };
  const Case bad[] = {
      {json{{"directory", "yes"}}, "directory"},
      {json{{"defaultPath", 3}}, "defaultPath"},
      {json{{"filters", "yaml"}}, "filters"},
      {json{{"filters", {{{"extensions", {"yaml"}}}}}}, "filters"},
      {json{{"filters", {{{"name", "Y"}, {"extensions", "yaml"}}}}}, "filters"},
  };
  for (const Case& c : bad) {
    auto r = read_file_dialog_options(c.args, "dialog:save");
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().rfind(std::string("invalid args `") + c.key + "` for command `dialog:save`: ", 0), 0u)
        << r.error();
  }
}

TEST(FileDialogResult, NullOneOrMany) {
  // An empty selection is null in both modes, never an empty array. With `multiple` set, even one
  // path comes back as an array, so the page can rely on the shape.
  EXPECT_EQ(file_dialog_result({}, false), "null");
  EXPECT_EQ(file_dialog_result({}, true), "null");
  EXPECT_EQ(file_dialog_result({"/w/a \"b\""}, false), "\"/w/a \\\"b\\\"\"");
  EXPECT_EQ(file_dialog_result({"/a", "/b"}, true), "[\"/a\",\"/b\"]");
  EXPECT_EQ(file_dialog_result({"/a"}, true), "[\"/a\"]");
}

}  // namespace
}  // namespace harbinet::shell
