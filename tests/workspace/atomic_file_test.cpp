/*
 * Checks write_file_atomic on a real folder: the content and mode that end up at the target, what
 * remains when a step fails, and what a reader sees while several threads write. The fixture gives
 * each test a fresh temporary folder, so the tests share no files. Several tests first put an
 * obstacle in place, such as a stale temporary file, a symlink or a folder, then write and inspect
 * the disk. They take the target name plus .tmp as the temporary name to obstruct or to look for.
 */
#include "src/workspace/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/workspace/workspace_fixture.h"

namespace harbinet {
namespace {

namespace fs = std::filesystem;
using harbinet::testing::file_mode;
using harbinet::testing::read_file;
using harbinet::testing::write_file;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override { base_ = harbinet::testing::make_temp_dir("harbinet-atomic-test"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path base_;
};

// The umask can be read only by setting it, so it is set to 022 and put straight back. It belongs
// to the whole process: a file created by another thread between the two calls could get the wrong
// mode, so call this while no other thread runs.
unsigned process_umask() {
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

TEST_F(AtomicFile, WritesIntoNewFoldersAndReplacesTheTargetLeavingNoTemporaryFile) {
  const fs::path dir = base_ / "a" / "b";
  ASSERT_TRUE(write_file_atomic(dir, "x.yaml", "first"));
  EXPECT_EQ(read_file(dir / "x.yaml"), "first");
  // The length is given because the string constructor would otherwise stop at the NUL: 6 + 1 + 8
  // = 15 bytes.
  auto again = write_file_atomic(dir, "x.yaml", std::string("second\0with nul", 15));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(read_file(dir / "x.yaml"), std::string("second\0with nul", 15));
  EXPECT_FALSE(fs::exists(dir / "x.yaml.tmp"));
  ASSERT_TRUE(write_file_atomic(dir, "empty", ""));
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST_F(AtomicFile, TheModeOfTheWriteHoldsWhateverWasThereBefore) {
  struct Case {
    const char* name;
    bool old_target;       // a 0644 target exists
    bool stale_temp;       // a 0644 "<name>.tmp" was left behind
    unsigned mode;
    unsigned expected;
  };
  // The umask clears bits of an ordinary mode: 022 takes away write access for group and others.
  const unsigned ordinary = kDefaultFileMode & ~process_umask();
  const Case cases[] = {
      {"new secret file", false, false, kSecretFileMode, 0600},
      {"secret over an open file", true, false, kSecretFileMode, 0600},
      {"secret past a stale temporary file", true, true, kSecretFileMode, 0600},
      {"ordinary file", false, false, kDefaultFileMode, ordinary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = base_ / c.name;
    if (c.old_target) {
      write_file(dir / "f", "old");
      // Set outright, since the umask may have made the new file narrower than the case needs.
      fs::permissions(dir / "f", fs::perms(0644));
    }
    if (c.stale_temp) {
      // Longer than the new content, so that reuse without truncation would show as a leftover
      // tail.
      write_file(dir / "f.tmp", "stale and much longer than the new content");
      fs::permissions(dir / "f.tmp", fs::perms(0644));
    }
    auto written = write_file_atomic(dir, "f", "new", c.mode);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_EQ(file_mode(dir / "f"), c.expected);
  }
}

TEST_F(AtomicFile, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  const fs::path dir = base_ / "ws";
  write_file(base_ / "elsewhere", "untouched");
  fs::create_directories(dir);
  fs::create_symlink(base_ / "elsewhere", dir / "secret.yaml.tmp");
  auto written = write_file_atomic(dir, "secret.yaml", "token: abc", kSecretFileMode);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(read_file(base_ / "elsewhere"), "untouched");
  EXPECT_EQ(read_file(dir / "secret.yaml"), "token: abc");
  // Renaming the link itself into place would leave a link here.
  EXPECT_FALSE(fs::is_symlink(dir / "secret.yaml"));
}

TEST_F(AtomicFile, EachFailingStepIsAnIoErrorAndKeepsTheOldTarget) {
  // The folder cannot be made: a file stands where it should be.
  write_file(base_ / "plain", "x");
  auto no_dir = write_file_atomic(base_ / "plain" / "sub", "f", "data");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().kind, ErrorKind::Io);
  EXPECT_NE(no_dir.error().message.find("(os error "), std::string::npos);

  // The temporary file cannot be made: a folder is in its way.
  write_file(base_ / "d1" / "f", "old");
  // The entry inside keeps the folder from being removed as an empty one.
  fs::create_directories(base_ / "d1" / "f.tmp" / "x");
  auto no_temp = write_file_atomic(base_ / "d1", "f", "new");
  ASSERT_FALSE(no_temp);
  EXPECT_EQ(no_temp.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_file(base_ / "d1" / "f"), "old");

  // The rename cannot replace a folder that holds something.
  fs::create_directories(base_ / "d2" / "f" / "inside");
  auto no_rename = write_file_atomic(base_ / "d2", "f", "new");
  ASSERT_FALSE(no_rename);
  EXPECT_EQ(no_rename.error().kind, ErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(base_ / "d2" / "f" / "inside"));
}

// Writers of one target from several threads, with a reader watching: every
// write succeeds and the reader only ever sees one whole content. Writers
// sharing one temporary file would fail their renames or publish a mix.
TEST_F(AtomicFile, ConcurrentWritersOfOneTargetNeverPublishAMix) {
  constexpr int kWriters = 4;
  constexpr int kWrites = 40;
  const fs::path dir = base_ / "shared";
  std::vector<std::string> contents;
  // 256 KiB of one letter per writer, a to d, so that a blend of two writers' data equals none of
  // the four contents.
  for (int w = 0; w < kWriters; ++w) contents.push_back(std::string(256 * 1024, static_cast<char>('a' + w)));
  // Written before the reader starts, so that the target exists from the first read on.
  ASSERT_TRUE(write_file_atomic(dir, "env.yaml", contents[0], kSecretFileMode));

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (writing) {
      const std::string seen = read_file(dir / "env.yaml");
      bool whole = false;
      for (const auto& c : contents) whole = whole || seen == c;
      if (!whole) ++mixed;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value since the loop changes it while the thread runs; the rest is shared
    // by reference and outlives the joins below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        if (!write_file_atomic(dir, "env.yaml", contents[static_cast<std::size_t>(w)], kSecretFileMode)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  // Cleared after the writers have joined, so the reader watches until the last write, and before
  // joining the reader, whose loop would not end otherwise.
  writing = false;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_FALSE(fs::exists(dir / "env.yaml.tmp"));
  EXPECT_EQ(file_mode(dir / "env.yaml"), 0600u);
}

}  // namespace
}  // namespace harbinet
