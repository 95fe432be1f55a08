/*
 * Follows settings on their way between memory and the settings file, including ways that fail.
 * Apart from the first two tests, the work happens in a scratch folder from AppDirTest: a file is
 * planted or left out, a store is loaded, and its settings are compared with values built from
 * default_settings(). Saves are judged by the settings they return, by the bytes on disk and by
 * what the store holds afterwards. The last test runs two savers and a reader side by side to
 * check that the file changes as a whole.
 */
#include "src/state/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "model/wire.h"
#include "tests/state/state_fixture.h"

namespace harbinet {
namespace {

using harbinet::testing::AppDirTest;
using harbinet::testing::kDefaultSettingsFile;
using harbinet::testing::mode_of;
using harbinet::testing::slurp;
using harbinet::testing::spit;

using SettingsStoreTest = AppDirTest;

// Differs from the defaults in every field, so a field lost in a save or load shows up as unequal.
// The quotes in the path need escaping in JSON, and the ports are the two ends of the 16-bit
// range.
AppSettings custom_settings() {
  AppSettings s = default_settings();
  s.theme = "dark";
  s.locale = "en";
  s.workspacePath = "/srv/api \"work\"";
  s.defaultTimeoutMs = 1;  // stored as given: no range check
  s.followRedirects = false;
  s.proxyPort = 0;
  s.mockPort = 65535;
  s.proxyExcludeHosts = {};
  return s;
}

TEST(SettingsFile, DefaultSettingsGiveTheGoldenText) {
  EXPECT_EQ(settings_file_text(default_settings()), kDefaultSettingsFile);
}

TEST(SettingsStoreNoDir, DefaultsAndSavesInMemoryOnly) {
  SettingsStore store = SettingsStore::load_settings(std::nullopt);
  EXPECT_EQ(store.current_settings(), default_settings());  // workspacePath stays empty
  auto saved = store.save_settings_file(custom_settings());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, custom_settings());
  EXPECT_EQ(store.current_settings(), custom_settings());
}

TEST_F(SettingsStoreTest, LoadFallsBackToDefaultsAndFillsTheWorkspacePath) {
  const std::string filled = (dir_ / "workspace").string();
  const std::string seven_keys =
      R"({"theme":"dark","locale":"en","workspacePath":"/w","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2})";
  AppSettings seven = default_settings();
  seven.theme = "dark";
  seven.locale = "en";
  seven.workspacePath = "/w";
  seven.defaultTimeoutMs = 5;
  seven.followRedirects = false;
  seven.proxyPort = 1;
  seven.mockPort = 2;
  // What a rejected file gives: plain defaults with only the path filled in. Nothing is salvaged,
  // so the case with port 70000 loses its valid "dark" and "/w" as well.
  AppSettings defaults_filled = default_settings();
  defaults_filled.workspacePath = filled;

  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    AppSettings expected;
  };
  // Takes the settings by value, so seven stays unchanged for the next case.
  auto with = [](AppSettings s, auto change) {
    change(s);
    return s;
  };
  const Case cases[] = {
      {"no file", std::nullopt, defaults_filled},
      {"seven keys take the default exclude list", seven_keys, seven},
      {"empty exclude list stays empty",
       R"({"theme":"dark","locale":"en","workspacePath":"/w","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2,"proxyExcludeHosts":[]})",
       with(seven, [](AppSettings& s) { s.proxyExcludeHosts = {}; })},
      {"array form", R"(["dark","en","/w",5,false,1,2,["a"]])",
       with(seven, [](AppSettings& s) { s.proxyExcludeHosts = {"a"}; })},
      {"missing theme", R"({"locale":"en","workspacePath":"/w","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2})",
       defaults_filled},
      {"null theme", R"({"theme":null,"locale":"en","workspacePath":"/w","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2})",
       defaults_filled},
      {"theme given twice", R"({"theme":"a","theme":"b","locale":"en","workspacePath":"/w","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2})",
       defaults_filled},
      {"port out of range", R"({"theme":"dark","locale":"en","workspacePath":"/w","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":70000,"mockPort":2})",
       defaults_filled},
      {"not JSON", "{theme", defaults_filled},
      {"empty file", "", defaults_filled},
      {"not UTF-8", "{\"theme\":\"\xff\"}", defaults_filled},
      {"empty workspacePath is filled",
       R"({"theme":"dark","locale":"en","workspacePath":"","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2})",
       with(seven, [&](AppSettings& s) { s.workspacePath = filled; })},
      {"white space workspacePath is kept",
       R"({"theme":"dark","locale":"en","workspacePath":"  ","defaultTimeoutMs":5,"followRedirects":false,"proxyPort":1,"mockPort":2})",
       with(seven, [](AppSettings& s) { s.workspacePath = "  "; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the file of the case before; spit creates the folder again. The case without a file
    // thus loads from a folder that does not exist.
    std::filesystem::remove_all(dir_, ec);
    if (c.file) spit(settings_file(), *c.file);
    SettingsStore store = SettingsStore::load_settings(dir_);
    EXPECT_EQ(store.current_settings(), c.expected);
    // Loading never writes the file.
    if (c.file) {
      EXPECT_EQ(slurp(settings_file()), *c.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(settings_file()));
    }
  }
}

TEST_F(SettingsStoreTest, SaveWritesTheIndentedFilePrivatelyAndThenMemory) {
  SettingsStore store = SettingsStore::load_settings(dir_);
  auto saved = store.save_settings_file(default_settings());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, default_settings());
  EXPECT_EQ(slurp(settings_file()), kDefaultSettingsFile);
  EXPECT_EQ(mode_of(settings_file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json.tmp"));
  // After the load, memory held the filled-in workspacePath. Equality with the plain defaults,
  // whose path is empty, shows that the save replaced it and did not fill it again.
  EXPECT_EQ(store.current_settings(), default_settings());

  ASSERT_TRUE(store.save_settings_file(custom_settings()));
  EXPECT_EQ(slurp(settings_file()), wire::to_json_pretty(custom_settings()) + "\n");
  // A new store reads back exactly what was saved.
  EXPECT_EQ(SettingsStore::load_settings(dir_).current_settings(), custom_settings());
}

TEST_F(SettingsStoreTest, FailedSaveIsAnIoErrorAndKeepsTheOldValues) {
  // With a regular file in the folder's place, settings.json has nowhere to go and the save must
  // fail.
  spit(base_ / "blocker", "a file where the folder should be");
  SettingsStore store = SettingsStore::load_settings(base_ / "blocker");
  const AppSettings before = store.current_settings();
  auto saved = store.save_settings_file(custom_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
  EXPECT_EQ(store.current_settings(), before);

  // Also when only the temporary file is blocked.
  SettingsStore other = SettingsStore::load_settings(dir_);
  // A folder with something in it can be neither opened for writing nor removed like a file, so
  // the temporary file cannot be made.
  std::filesystem::create_directories(dir_ / "settings.json.tmp" / "x");
  auto blocked = other.save_settings_file(custom_settings());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_NE(other.current_settings(), custom_settings());
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(SettingsStoreTest, ConcurrentSavesAlwaysLeaveAReadableFile) {
  SettingsStore store = SettingsStore::load_settings(dir_);
  AppSettings a = default_settings();
  // Both values are large, 20000 letters here and 2000 hosts below, which gives the reader a
  // better chance to catch a half-written file.
  a.theme = std::string(20000, 'a');
  AppSettings b = custom_settings();
  b.proxyExcludeHosts.assign(2000, "*.example.test");
  std::atomic<bool> saving{true};
  std::atomic<int> unreadable{0};
  std::atomic<int> failed{0};
  std::thread reader([&] {
    while (saving) {
      // Until the first save is done there is no file, and the empty string from slurp would count
      // as unreadable.
      if (!std::filesystem::exists(settings_file())) continue;
      auto read = wire::read_json_text<AppSettings>(slurp(settings_file()));
      if (!read || (*read != a && *read != b)) ++unreadable;
    }
  });
  auto saver = [&](const AppSettings& s) {
    for (int i = 0; i < 60; ++i) {
      if (!store.save_settings_file(s)) ++failed;
    }
  };
  // std::thread copies its arguments; std::cref passes the originals, which outlive both threads.
  std::thread ta(saver, std::cref(a));
  std::thread tb(saver, std::cref(b));
  ta.join();
  tb.join();
  // Cleared only after both savers are done, so the reader watches all saves. Joining the reader
  // before this would wait forever.
  saving = false;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
  auto final_file = wire::read_json_text<AppSettings>(slurp(settings_file()));
  ASSERT_TRUE(final_file);
  EXPECT_TRUE(*final_file == a || *final_file == b);
  const AppSettings memory = store.current_settings();
  // Either saver may come last. File and memory are checked apart, so they need not hold the same
  // value here.
  EXPECT_TRUE(memory == a || memory == b);
}

}  // namespace
}  // namespace harbinet
