/*
 * Follows front-end files from a folder on disk to the responses made from them: the folder is
 * collected and compressed, the result forms a table sorted by path, and requests are answered
 * from it with a status, a content type and the policy header. The fixture builds a small folder
 * afresh for each of its tests and keeps the files, the entries and the table as members, because
 * the table points to the entries and these point to the compressed bytes. The other tests use
 * hand-made tables, a missing folder or the table embedded in the program.
 */
#include "src/shell/assets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/shell/config.h"
#include "tools/embed_assets/embed_assets.h"

namespace harbinet::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPolicy = "default-src 'self'";

// A front-end build output on disk, embedded the way the build does it.
class BuiltAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* unit = ::testing::UnitTest::GetInstance();
    // Process id and test name together keep tests that run in parallel processes out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("harbinet-assets-" + std::to_string(::getpid()) + "-" +
                                        unit->current_test_info()->name());
    // Leftovers of an earlier run with the same id would otherwise be embedded too.
    fs::remove_all(dir_);
    write("index.html", index_);
    write("assets/index-BO0x4aJZ.js", script_);
    write("assets/index-BqyOhNt1.css", "body{color:red}");
    write("favicon.svg", "<svg viewBox=\"0 0 64 64\"/>");
    // The PNG signature followed by zero bytes: content that is cut at the first NUL or has its
    // line ends changed would not compare equal.
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string(1000, '\0');
    write("app-icon.png", png);
    write("empty.txt", "");
    // This file and the folder below it start with a dot and must be left out of the table.
    write(".DS_Store", "junk");
    write(".vite/manifest.json", "{}");
    auto files = embed::collect_assets(dir_, 5);
    ASSERT_TRUE(files) << files.error();
    // The files must be in their final place before the loop takes pointers to their compressed
    // bytes, and files_ must not change afterwards.
    files_ = std::move(files).value();
    for (const auto& f : files_) {
      entries_.push_back(Asset{f.path, reinterpret_cast<const unsigned char*>(f.compressed.data()), f.compressed.size(),
                               f.raw_size});
    }
    // Set last, because push_back may move the entries while the vector grows.
    table_ = AssetTable{entries_.data(), entries_.size()};
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((dir_ / rel).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(dir_ / rel, std::ios::binary) << content;
  }

  fs::path dir_;
  std::string index_ = "<!doctype html><title>Harbinet</title><div id=\"root\"></div>";
  std::string script_ = std::string(50000, 'x') + "console.log('harbinet')";
  std::vector<embed::EmbeddedFile> files_;
  std::vector<Asset> entries_;
  AssetTable table_;
};

// The order is by byte value, as the lookup needs a sorted table: "/app-icon.png" precedes
// "/assets" because p comes before s, and "BO" precedes "Bq" because capitals come before small
// letters.
TEST_F(BuiltAssets, EveryFileButHiddenOnesIsEmbeddedSortedByPath) {
  std::vector<std::string> paths;
  for (const auto& f : files_) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/app-icon.png", "/assets/index-BO0x4aJZ.js",
                                             "/assets/index-BqyOhNt1.css", "/empty.txt", "/favicon.svg",
                                             "/index.html"}));
}

// The bodies are compared after decompression. "/" stands for the start page, and an escape in the
// path is decoded before the lookup, so %2D finds the file with the hyphen. An empty file is a
// normal 200.
TEST_F(BuiltAssets, ServesEachFileWithItsContentAndType) {
  struct Case {
    std::string_view request;
    std::string body;
    std::string_view type;
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string(1000, '\0');
  const Case cases[] = {
      {"/index.html", index_, "text/html; charset=utf-8"},
      {"/", index_, "text/html; charset=utf-8"},
      {"/assets/index-BO0x4aJZ.js", script_, "text/javascript; charset=utf-8"},
      {"/assets/index-BqyOhNt1.css", "body{color:red}", "text/css; charset=utf-8"},
      {"/favicon.svg", "<svg viewBox=\"0 0 64 64\"/>", "image/svg+xml"},
      {"/app-icon.png", png, "image/png"},
      {"/empty.txt", "", "text/plain; charset=utf-8"},
      {"/assets/index%2DBO0x4aJZ.js", script_, "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const AssetResponse r = serve_asset(table_, "GET", c.request, kPolicy);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
  }
}

// Paths are matched exactly: case counts, ".." is not resolved, folders are not listed, and a
// broken escape such as "/%zz" is a plain 404.
TEST_F(BuiltAssets, UnknownPathsAreNotFoundAndNeverAnotherFile) {
  const char* missing[] = {"/nope.js",   "/assets/",        "/assets",    "/index.htm", "/.DS_Store",
                           "/.vite/manifest.json", "index.html", "/INDEX.HTML", "/%zz",     "/index.html/",
                           "/assets/../index.html", "/%"};
  for (const char* path : missing) {
    SCOPED_TRACE(path);
    const AssetResponse r = serve_asset(table_, "GET", path, kPolicy);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    // The start page contains tags, so a body without "<" shows that it is not served as a
    // fallback.
    EXPECT_EQ(r.body.find("<"), std::string::npos);
  }
}

TEST_F(BuiltAssets, EveryAnswerCarriesThePolicy) {
  // The policy has to be on the 404 as well as on the two files that are found.
  for (std::string_view path : {"/", "/favicon.svg", "/missing"}) {
    const AssetResponse r = serve_asset(table_, "GET", path, kPolicy);
    bool found = false;
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Security-Policy") found = value == kPolicy;
    }
    EXPECT_TRUE(found) << path;
  }
  EXPECT_EQ(serve_asset(table_, "POST", "/index.html", kPolicy).status, 405);
  EXPECT_EQ(serve_asset(table_, "HEAD", "/index.html", kPolicy).status, 200);
}

TEST_F(BuiltAssets, DamagedBytesAreAnErrorNotGarbage) {
  // The last file in path order is /index.html, so the raw size used below belongs to these bytes.
  std::string broken = files_.back().compressed;
  // A changed byte in the middle and a missing one at the end damage both the content and the
  // length of the stream.
  broken[broken.size() / 2] ^= 0x5a;
  broken.resize(broken.size() - 1);
  const Asset bad{"/index.html", reinterpret_cast<const unsigned char*>(broken.data()), broken.size(),
                  files_.back().raw_size};
  EXPECT_FALSE(decompress_asset(bad));
  const AssetTable table{&bad, 1};
  // The failure becomes a 500 instead of a 200 with a partial body.
  EXPECT_EQ(serve_asset(table, "GET", "/", kPolicy).status, 500);
  // A table that cannot serve its start page fails the context.
  auto ctx = generate_context(table);
  ASSERT_FALSE(ctx);
  EXPECT_NE(ctx.error().find("/index.html"), std::string::npos);
}

TEST_F(BuiltAssets, TheGeneratedSourceListsEveryFileOnce) {
  const std::string src = embed::table_source(files_, "ui/dist");
  for (const auto& f : files_) {
    // The opening brace and both quotes are part of the search text, so a path that is only part
    // of a longer one cannot match.
    const std::string row = "{\"" + f.path + "\", ";
    const auto at = src.find(row);
    ASSERT_NE(at, std::string::npos) << f.path;
    // Searching again from just behind the first hit finds a second row for the same path.
    EXPECT_EQ(src.find(row, at + 1), std::string::npos) << f.path;
    EXPECT_NE(src.find(row + "kData"), std::string::npos);
    EXPECT_NE(src.find(", " + std::to_string(f.compressed.size()) + ", " + std::to_string(f.raw_size) + "}"),
              std::string::npos);
  }
  EXPECT_NE(src.find("AssetTable table{kEntries, 6}"), std::string::npos);
  // Nothing but octal escapes inside the data literals.
  EXPECT_EQ(src.find("??"), std::string::npos);
  // C++ has no arrays of length zero, so an empty table has to use a null pointer with the count
  // 0.
  EXPECT_NE(embed::table_source({}, "empty").find("AssetTable table{nullptr, 0}"), std::string::npos);
}

// The result tells whether the file was written. Leaving equal content alone keeps the file's
// timestamp, so a build does not recompile the table for nothing. The first write also has to
// create the missing "out" folder.
TEST_F(BuiltAssets, WritesTheSourceOnlyWhenItChanges) {
  const fs::path out = dir_ / "out" / "table.cpp";
  auto first = embed::write_if_changed(out, "a");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto again = embed::write_if_changed(out, "a");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto changed = embed::write_if_changed(out, "b");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
}

// A missing folder is an error and not an empty list, which would otherwise pass for a front end
// without files.
TEST(EmbedAssets, AFolderThatIsNotThereFails) {
  EXPECT_FALSE(embed::collect_assets("/nonexistent/harbinet/dist"));
}

TEST(AssetTable, LooksUpExactPathsInASortedTable) {
  static const unsigned char none[] = {0};
  // The entries must be in path order for the lookup. Their data is empty because finding an entry
  // does not touch its content.
  const Asset entries[] = {{"/a", none, 0, 0}, {"/a/b", none, 0, 0}, {"/b", none, 0, 0}};
  const AssetTable table{entries, 3};
  EXPECT_EQ(find_asset(table, "/a"), &entries[0]);
  EXPECT_EQ(find_asset(table, "/a/b"), &entries[1]);
  EXPECT_EQ(find_asset(table, "/b"), &entries[2]);
  // A trailing slash makes a different path, even though "/a" and "/a/b" both exist.
  EXPECT_EQ(find_asset(table, "/a/"), nullptr);
  EXPECT_EQ(find_asset(table, ""), nullptr);
  EXPECT_EQ(find_asset(AssetTable{}, "/a"), nullptr);
}

// Only the part after the last dot of the file name counts: the dot in "/dir.d/noext" belongs to a
// folder, and "/trailing." has nothing after it. Both get the general binary type, as an unknown
// extension does.
TEST(ContentTypes, FollowTheExtensionWithoutCase) {
  struct Case {
    std::string_view path, type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a/B.JS", "text/javascript; charset=utf-8"},
      {"/x.mjs", "text/javascript; charset=utf-8"},
      {"/s.css", "text/css; charset=utf-8"},
      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/d.json", "application/json"},
      {"/m.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/x.unknownext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(EmbeddedTable, HoldsTheStartPage) {
  // Whatever folder the build embedded (ui/dist or the placeholder), the
  // start page is there and the context can be made from it.
  auto ctx = generate_context(embedded_assets());
  ASSERT_TRUE(ctx) << ctx.error();
  // Served with the policy that the context itself carries, as opposed to the fixed one of the
  // other tests.
  const AssetResponse r = serve_asset(embedded_assets(), "GET", "/", ctx->csp);
  EXPECT_EQ(r.status, 200);
  // The title has characters beyond ASCII, so this also shows that the page's UTF-8 bytes survive
  // embedding and decompression.
  EXPECT_NE(r.body.find("<title>Harbinet — Zorbl API 工作台</title>"), std::string::npos);
}

}  // namespace
}  // namespace harbinet::shell
