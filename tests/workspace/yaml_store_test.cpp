/*
 * Drives the workspace store against real files in a scratch folder and checks both the returned
 * value and what is left on disk. Tests seed the collections folder with handwritten YAML or
 * links, call the store, then compare lists, file contents or exact error values, so the error
 * texts are part of what is pinned down. Listing tests mostly go through scan(), which flattens a
 * listing into comparable names and skip reasons. The temporary root tests change process-wide
 * environment variables and put them back. The trash tests share one trash folder for the whole
 * process, so each finds its own file there by original path and undoes what it did to the folder.
 */
#include "src/workspace/yaml_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "model/wire.h"
#include "src/workspace/environments.h"
#include "src/workspace/workspace_root.h"
#include "tests/workspace/workspace_fixture.h"

namespace harbinet {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::write_file;
using testing::WorkspaceTest;
namespace fs = std::filesystem;

// The third group must start with the version digit 4 and the fourth with the variant digit 8, 9,
// a or b. Only lower-case hex passes, and regex_match requires the whole string to fit.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The file name decides how a save behaves: left empty, the store derives one from the name;
// filled in, it is taken as the target unless the caller asks for derived naming.
CollectionFile named(std::string id, std::string name, std::string file_name = "") {
  CollectionFile c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.fileName = std::move(file_name);
  return c;
}

// Both values go in unquoted, so callers must pass text that YAML reads as a plain string. These
// two keys are enough for a document to read as a collection.
std::string collection_yaml(const std::string& id, const std::string& name) {
  return "id: " + id + "\nname: " + name + "\n";
}

// Keeps the order of the input, so comparing the result with a literal vector checks the sorting
// as well as the content.
std::vector<std::string> names_of(const std::vector<CollectionFile>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.name);
  return out;
}

// ---- slugs and paths --------------------------------------------------------

TEST(CollectionSlug, MapsTrimsAndCuts) {
  // Literals are split after some hex escapes because an escape takes in every hex digit that
  // follows: "\x9C" joined to "ber" would swallow the "be". In the last case 63 letters, a space
  // and "b" map to 65 characters; the ends have nothing to trim, and cutting to 64 leaves the
  // hyphen last.
  struct Case {
    std::string name;
    std::string slug;
  } cases[] = {
      {"My API 2", "my-api-2"},
      {"  Hello World  ", "hello-world"},
      {"\xC3\x9C" "ber Tests", "ber-tests"},          // a non-ASCII letter is one "_", then trimmed
      {"Release 1.2", "release-1_2"},
      {"a\tb\xE3\x80\x80" "c\xC2\xA0" "d", "a-b-c-d"},  // tab, U+3000, U+00A0 are white space
      {"Caf\xC3\xA9 Bar", "caf_-bar"},                // inside the name a non-ASCII letter stays "_"
      {"__keep-inner__under_scores--", "keep-inner__under_scores"},
      {std::string(100, 'Q'), std::string(64, 'q')},
      // the cut comes after the trim, so a slug may end in "-"
      {std::string(63, 'a') + " b", std::string(63, 'a') + "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(collection_slug(c.name), c.slug) << c.name;
}

// Each of these names is empty once mapped and trimmed: "!!! ..." turns into underscores around a
// hyphen, all of which the trim removes.
TEST(CollectionSlug, NothingLeftGivesRandomFallback) {
  const std::regex fallback("collection-[0-9a-f]{8}");
  for (const std::string name : {"", "   ", "!!! ...", "-_-", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
    EXPECT_TRUE(std::regex_match(collection_slug(name), fallback)) << collection_slug(name);
  }
  // The fallback is drawn anew on each call, so two unnamed collections do not get the same slug.
  EXPECT_NE(collection_slug(""), collection_slug(""));
}

// The extension test is case-sensitive here, so "notes.YAML" gains a second extension, although
// is_collection_file_name accepts upper-case endings when listing. ".hidden" counts as a bare name
// and is completed too.
TEST(CollectionPath, CompletesYamlExtension) {
  const fs::path root = "/ws";
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"notes", "notes.yaml"},
      {"notes.yml", "notes.yml"},
      {"notes.yaml", "notes.yaml"},
      {"notes.YAML", "notes.YAML.yaml"},
      {".hidden", ".hidden.yaml"},
  };
  for (const auto& c : cases) {
    auto p = collection_path(root, c.name);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(*p, root / "collections" / c.file);
  }
}

// Two dots in a row are refused anywhere in the name, even in the harmless-looking "a..b", and so
// are both kinds of slash. The explicit length 13 keeps the NUL and the text after it in the
// string; without it the constructor would stop at "nul", which is a valid name.
TEST(CollectionPath, RefusesUnsafeNames) {
  for (const std::string& name : {std::string(""), std::string("../escape"), std::string("sub/dir.yaml"),
                                 std::string("..hidden"), std::string("a..b"), std::string("win\\path"),
                                 std::string("/abs"), std::string("nul\0byte.yaml", 13)}) {
    auto p = collection_path("/ws", name);
    ASSERT_FALSE(p) << name;
    EXPECT_EQ(p.error(), AppError::workspace("invalid collection filename: " + name));
  }
  // A long name is quoted as an excerpt.
  auto p = collection_path("/ws", "../" + std::string(100, 'x'));
  // The input has 103 characters. The message keeps the first 60, that is "../" and 57 times "x",
  // and ends with an ellipsis.
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), AppError::workspace("invalid collection filename: ../" + std::string(57, 'x') + "\u2026"));
}

// Case is ignored and only the last extension counts, but something must stand before it. ".yaml"
// has nothing there and fails, while "..yaml" passes because a dot remains.
TEST(CollectionFileName, ExtensionRule) {
  for (const char* yes : {"a.yaml", "a.yml", "b.YML", "c.Yaml", "x.tar.yaml", "..yaml"}) {
    EXPECT_TRUE(is_collection_file_name(yes)) << yes;
  }
  for (const char* no : {".yaml", ".yml", "a.txt", "yaml", "a.yaml.bak", "a.", "a.yam"}) {
    EXPECT_FALSE(is_collection_file_name(no)) << no;
  }
}

// ---- saving -----------------------------------------------------------------

using SaveCollection = WorkspaceTest;

// An id of spaces counts as blank, just like an empty one. Reading the file back and comparing
// whole records shows that the generated id reached the disk and not just the returned value.
TEST_F(SaveCollection, BlankIdAndFileNameAreFilledIn) {
  auto saved = save_collection_file(root_, named("  ", "Orders"));
  // The streamed text is evaluated only when the check fails, so calling error() here does not
  // touch a result that holds a value.
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(std::regex_match(saved->id, kUuidV4)) << saved->id;
  EXPECT_EQ(saved->fileName, "orders.yaml");
  auto back = wire::read_yaml<CollectionFile>(read_file(collections() / "orders.yaml"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *saved);
}

// A file name given by the caller is an order to write there, even over a file whose stored id
// belongs to another collection. Compare the derived case below, which steps aside.
TEST_F(SaveCollection, ExplicitFileNameIsCompletedAndReplaces) {
  write_file(collections() / "notes.yaml", collection_yaml("someone-else", "Old"));
  auto saved = save_collection_file(root_, named("c1", "Notes", "notes"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->fileName, "notes.yaml");
  EXPECT_EQ(wire::read_yaml<CollectionFile>(read_file(collections() / "notes.yaml"))->id, "c1");

  auto refused = save_collection_file(root_, named("c2", "X", "../outside"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::workspace("invalid collection filename: ../outside"));
  // "../outside" taken from the collections folder would land in the root, so that is where a
  // stray file would show up.
  EXPECT_FALSE(fs::exists(root_ / "outside.yaml"));
}

// Numbering starts at 2 and goes up until a name is free. "orders.yaml" has another id, and
// "orders-2.yaml" cannot be parsed, so its owner is unknown and it counts as taken; the save
// therefore ends at "orders-3.yaml".
TEST_F(SaveCollection, DerivedNameNeverReplacesAnotherCollection) {
  write_file(collections() / "orders.yaml", collection_yaml("theirs", "Orders"));
  write_file(collections() / "orders-2.yaml", "not: [a collection");

  auto mine = save_collection_file(root_, named("mine", "Orders"));
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_EQ(mine->fileName, "orders-3.yaml");
  EXPECT_EQ(read_file(collections() / "orders.yaml"), collection_yaml("theirs", "Orders"));
  EXPECT_EQ(read_file(collections() / "orders-2.yaml"), "not: [a collection");

  // Saving the same id again with a blank file name finds its own file.
  CollectionFile again = named("mine", "Orders");
  // The changed description proves that the second save wrote the file, since id, name and file
  // name are the same as before.
  again.description = "second save";
  auto second = save_collection_file(root_, again);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fileName, "orders-3.yaml");
  EXPECT_EQ(wire::read_yaml<CollectionFile>(read_file(collections() / "orders-3.yaml"))->description,
            "second save");
  EXPECT_FALSE(fs::exists(collections() / "orders-4.yaml"));
}

TEST_F(SaveCollection, DerivedNamingIgnoresTheRecordFileName) {
  // An import: the record carries "<slug>.yaml", but it must not replace a
  // file of another collection.
  write_file(collections() / "pets.yaml", collection_yaml("first-import", "Pets"));
  // Without the Derived argument the filled-in "pets.yaml" would be treated as an explicit target
  // and replace the first import. With it the name is built from "Pets", found taken, and
  // numbered.
  auto saved = save_collection_file(root_, named("second-import", "Pets", "pets.yaml"),
                                    CollectionFileName::Derived);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->fileName, "pets-2.yaml");
  EXPECT_EQ(wire::read_yaml<CollectionFile>(read_file(collections() / "pets.yaml"))->id, "first-import");
}

// An existing but empty collections folder still gets the starter. It is then an ordinary file, so
// a later save adds to it rather than taking its place; the list shows "Mine" first because "mine"
// sorts before "starter api".
TEST_F(SaveCollection, FirstSaveIntoEmptyWorkspaceKeepsStarter) {
  fs::create_directories(collections());
  ASSERT_TRUE(ensure_workspace(root_));
  auto saved = save_collection_file(root_, named("", "Mine"));
  ASSERT_TRUE(saved);
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Mine", "Starter API"}));
}

// ---- listing ----------------------------------------------------------------

using ListCollections = WorkspaceTest;

// The fixture only names root_ and does not create it, so here both the root and its collections
// folder are absent. That is an empty listing, not an error.
TEST_F(ListCollections, MissingFolderIsEmpty) {
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

// The upper-case "a.YML" is taken in, while "notes.txt" and the bare ".yaml" do not have
// collection file names. The fileName stored in a document is overwritten with the name found on
// disk, so a file renamed by hand can still be addressed.
TEST_F(ListCollections, KeepsYamlFilesSortedByLowerCaseName) {
  write_file(collections() / "b.yaml", collection_yaml("b", "beta"));
  write_file(collections() / "a.YML", collection_yaml("a", "Alpha") + "fileName: stale-name.yaml\n");
  write_file(collections() / "notes.txt", "not yaml at all: [");
  write_file(collections() / ".yaml", "not: [a collection");
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Alpha", "beta"}));
  EXPECT_EQ((*listed)[0].fileName, "a.YML");  // the actual name, not the stored one
  EXPECT_EQ((*listed)[1].fileName, "b.yaml");
}

// Lowered, the Greek capital omega moves from bytes CE A9 to CF 89 and so follows pi at CF 80;
// compared unlowered it would come first. "Zed" leads because its ASCII "z" is below every
// multi-byte character.
TEST_F(ListCollections, LowerCasesBeyondAscii) {
  // By bytes "\xC3\x89" (É) sorts before "\xC3\xA9" (é); lowered, Émile
  // follows éclair. Greek capitals lower into their own block.
  write_file(collections() / "1.yaml", collection_yaml("1", "\xC3\x89mile"));
  write_file(collections() / "2.yaml", collection_yaml("2", "\xC3\xA9" "clair"));
  write_file(collections() / "3.yaml", collection_yaml("3", "Zed"));
  write_file(collections() / "4.yaml", collection_yaml("4", "\xCE\xA9mega"));  // Ωmega
  write_file(collections() / "5.yaml", collection_yaml("5", "\xCF\x80i"));      // πi
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Zed", "\xC3\xA9" "clair", "\xC3\x89mile",
                                                         "\xCF\x80i", "\xCE\xA9mega"}));
}

// A listing's readable collections by name and its skipped files as
// (file name, reason) pairs.
struct Scan {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> skipped;
};

// Uses EXPECT and a plain return because ASSERT macros return without a value and cannot stand in
// a function that returns a Scan. On failure the caller gets an empty Scan, so its own checks on
// the names usually fail as well.
Scan scan(const fs::path& root) {
  auto listing = scan_collection_files(root);
  EXPECT_TRUE(listing) << listing.error().message;
  if (!listing) return {};
  Scan out{names_of(listing->collections), {}};
  for (const auto& s : listing->skipped) out.skipped.emplace_back(s.fileName, s.reason);
  return out;
}

using Skips = std::vector<std::pair<std::string, std::string>>;

// A file that does not read as a collection is left out and named with the
// reader's text; the others are still listed (list_collection_files too).
TEST_F(ListCollections, ABadFileIsSkippedAndNamed) {
  write_file(collections() / "good.yaml", collection_yaml("g", "Good"));
  write_file(collections() / "bad.yaml", "id: x\n");  // no name
  Scan got = scan(root_);
  EXPECT_EQ(got.names, (std::vector<std::string>{"Good"}));
  EXPECT_EQ(got.skipped, (Skips{{"bad.yaml", "YAML error: missing field `name` at line 1 column 1"}}));
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Good"}));

  // The bytes FF and FE never occur in UTF-8. The reason is an I/O error and not a YAML error, so
  // the encoding is checked before the parser sees the text.
  write_file(collections() / "bad.yaml", "id: x\nname: \xFF\xFE\n");
  got = scan(root_);
  EXPECT_EQ(got.names, (std::vector<std::string>{"Good"}));
  EXPECT_EQ(got.skipped, (Skips{{"bad.yaml", "I/O error: stream did not contain valid UTF-8"}}));
}

// The alias document is under 600 bytes, but a0 holds ten items and each further level ten times
// as many, so a9 would expand to 10^10. The parser has to stop on a count of its own, as the file
// size gives no warning.
TEST_F(ListCollections, HostileDocumentsMeetTheLimits) {
  // Nine levels of ten-fold aliases, and nesting far deeper than any record.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int k = 0; k < 9; ++k) bomb += ", " + prev;
    bomb += "]\n";
  }
  // The brackets are balanced and the required fields are present, so nothing but the depth can be
  // the cause of the refusal.
  const std::string deep = "id: x\nname: deep\nrequests: " + std::string(10000, '[') + std::string(10000, ']') + "\n";
  for (const auto& [doc, needle] : {std::pair{bomb, "alias limit exceeded"}, std::pair{deep, "recursion limit exceeded"}}) {
    write_file(collections() / "hostile.yaml", doc);
    const Scan got = scan(root_);
    EXPECT_TRUE(got.names.empty());
    ASSERT_EQ(got.skipped.size(), 1u);
    EXPECT_EQ(got.skipped[0].first, "hostile.yaml");
    // rfind with position 0 can match only at the start, which makes this a "starts with" test.
    // The later checks of message prefixes work the same way.
    EXPECT_EQ(got.skipped[0].second.rfind("YAML error: ", 0), 0u) << got.skipped[0].second;
    EXPECT_NE(got.skipped[0].second.find(needle), std::string::npos) << got.skipped[0].second;
  }
}

// A FIFO, a device or a file without end (git can carry a link to one)
// is refused at once with a text naming the file; nothing blocks and
// nothing fills memory. The folder's own regular files still read.
TEST_F(ListCollections, SpecialFilesAreSkippedWithoutWaiting) {
  write_file(collections() / "good.yaml", collection_yaml("g", "Good"));
  const fs::path fifo = collections() / "x.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The lambda limits the unblocker's life to the scan: its destructor stops and joins the thread
  // before the result is compared and the FIFO removed.
  const Scan got = [&] {
    testing::FifoUnblocker bound(fifo);
    return scan(root_);
  }();
  EXPECT_EQ(got.names, (std::vector<std::string>{"Good"}));
  EXPECT_EQ(got.skipped, (Skips{{"x.yaml", fmt_app_error(AppError::io("not a regular file: " + fifo.string()))}}));
  fs::remove(fifo);

  // The targets lie outside the workspace, yet the reason is "not a regular file", so the file
  // type is judged before the location. The message names the link in the collections folder, not
  // the device behind it.
  for (const char* device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
    const fs::path link = collections() / "device.yaml";
    fs::create_symlink(device, link);
    const Scan dev = scan(root_);
    EXPECT_EQ(dev.names, (std::vector<std::string>{"Good"})) << device;
    EXPECT_EQ(dev.skipped, (Skips{{"device.yaml", fmt_app_error(AppError::io("not a regular file: " + link.string()))}}))
        << device;
    fs::remove(link);
  }
  // A folder whose name ends in ".yaml" is reported like any other special file instead of being
  // ignored or entered.
  fs::create_directories(collections() / "folder.yaml");
  const Scan folder = scan(root_);
  EXPECT_EQ(folder.skipped,
            (Skips{{"folder.yaml",
                    fmt_app_error(AppError::io("not a regular file: " + (collections() / "folder.yaml").string()))}}));
  fs::remove(collections() / "folder.yaml");

  // A link to itself, and one to nothing.
  fs::create_symlink(collections() / "loop.yaml", collections() / "loop.yaml");
  fs::create_symlink(collections() / "gone", collections() / "dangling.yaml");
  const Scan links = scan(root_);
  EXPECT_EQ(links.names, (std::vector<std::string>{"Good"}));
  // A map makes the checks independent of the order in which skipped files are reported. Looking
  // up an absent key would insert it with an empty reason and fail the comparison, and the size
  // check then rules out any third file.
  std::map<std::string, std::string> reasons(links.skipped.begin(), links.skipped.end());
  EXPECT_EQ(reasons["loop.yaml"], fmt_app_error(AppError::io(io_error_text(ELOOP))));
  EXPECT_EQ(reasons["dangling.yaml"], fmt_app_error(AppError::io(io_error_text(ENOENT))));
  EXPECT_EQ(reasons.size(), 2u);
  fs::remove(collections() / "loop.yaml");
  fs::remove(collections() / "dangling.yaml");

  const Scan clean = scan(root_);
  EXPECT_EQ(clean.names, (std::vector<std::string>{"Good"}));
  EXPECT_TRUE(clean.skipped.empty());
}

// The cap is inclusive: one byte more is refused with a size message, while a file of exactly that
// size goes on to the parser. The change from a size reason to a YAML reason is what shows the
// boundary.
TEST_F(ListCollections, FilesBeyondTheSizeCapAreSkipped) {
  write_file(collections() / "big.yaml", collection_yaml("b", "Big"));
  fs::resize_file(collections() / "big.yaml", kMaxWorkspaceFileBytes + 1);  // sparse
  Scan got = scan(root_);
  EXPECT_TRUE(got.names.empty());
  EXPECT_EQ(got.skipped, (Skips{{"big.yaml", fmt_app_error(AppError::io("file larger than 20 MiB: " +
                                                                         (collections() / "big.yaml").string()))}}));

  // At the cap it is read (and then fails as YAML: the rest is NUL bytes).
  fs::resize_file(collections() / "big.yaml", kMaxWorkspaceFileBytes);
  got = scan(root_);
  ASSERT_EQ(got.skipped.size(), 1u);
  EXPECT_EQ(got.skipped[0].second.rfind("YAML error: ", 0), 0u) << got.skipped[0].second;
}

// A link may point inside the workspace folder, never out of it: the file
// is refused, so its content is neither read nor quoted.
TEST_F(ListCollections, LinksLeavingTheWorkspaceAreSkipped) {
  write_file(base_ / "elsewhere" / "other.yaml", collection_yaml("o", "Other"));
  write_file(root_ / "shared" / "inside.yaml", collection_yaml("i", "Inside"));
  fs::create_directories(collections());
  fs::create_symlink(root_ / "shared" / "inside.yaml", collections() / "inside.yaml");
  Scan got = scan(root_);
  EXPECT_EQ(got.names, (std::vector<std::string>{"Inside"}));
  EXPECT_TRUE(got.skipped.empty());

  // A relative target is resolved from the folder that holds the link: two steps up from the
  // collections folder is base_, so the third target is the same file as the first, reached
  // another way.
  for (const fs::path& target : {base_ / "elsewhere" / "other.yaml", fs::path("/etc/passwd"),
                                fs::path("../../elsewhere/other.yaml")}) {
    const fs::path link = collections() / "out.yaml";
    fs::create_symlink(target, link);
    got = scan(root_);
    EXPECT_EQ(got.names, (std::vector<std::string>{"Inside"})) << target;
    EXPECT_EQ(got.skipped,
              (Skips{{"out.yaml", fmt_app_error(AppError::workspace("file lies outside the workspace folder: " +
                                                                    link.string()))}}))
        << target;
    fs::remove(link);
  }

  // A workspace reached through a link of its own is still itself.
  fs::create_symlink(root_, base_ / "ws-link");
  // The link inside.yaml points to the real root path, while the scan is given ws-link. The file
  // counts as inside only if the root is resolved as well before the two are compared.
  got = scan(base_ / "ws-link");
  EXPECT_EQ(got.names, (std::vector<std::string>{"Inside"}));
  EXPECT_TRUE(got.skipped.empty());
}

TEST_F(ListCollections, AFileNamedLikeTheWorkspaceIsNotInsideIt) {
  // "/x/ws-other" begins with "/x/ws" but lies outside "/x/ws".
  write_file(base_ / "ws-other" / "c.yaml", collection_yaml("c", "C"));
  fs::create_directories(collections());
  fs::create_symlink(base_ / "ws-other" / "c.yaml", collections() / "c.yaml");
  const Scan got = scan(root_);
  EXPECT_TRUE(got.names.empty());
  ASSERT_EQ(got.skipped.size(), 1u);
  // The prefix marks a refusal by location; a file that merely failed to open or parse would begin
  // with "I/O error: " or "YAML error: ".
  EXPECT_EQ(got.skipped[0].second.rfind("Workspace error: ", 0), 0u) << got.skipped[0].second;
}

// Only a folder that cannot be read fails the listing: there is nothing to
// show beside it.
TEST_F(ListCollections, AnUnreadableFolderFailsTheListing) {
  // Opening a plain file as a folder gives ENOTDIR. Only a missing folder may pass as an empty
  // workspace; hiding this error would make existing collections seem to be gone.
  write_file(collections(), "a file where the folder should be");
  auto listed = scan_collection_files(root_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), AppError::io(io_error_text(ENOTDIR)));
}

// The system would cut a path at a NUL character, so a root holding one is
// refused before any folder is made or read.
TEST_F(ListCollections, ARootHoldingNulIsRefusedBeforeAnyFileWork) {
  // "cut" is the path the system would see, as it stops reading at the NUL. The error quotes just
  // that part, and the check after the loop shows that nothing was created there. The length 5
  // keeps the NUL and "tail" in the string.
  const fs::path cut = base_ / "cut";
  const fs::path root(cut.string() + std::string("\0tail", 5));
  for (const AppError& err : {scan_collection_files(root).error(), ensure_workspace(root).error(),
                              trash_collection_file(root, "x").error()}) {
    EXPECT_EQ(err, AppError::invalid_input("path contains a NUL character: " + cut.string()));
  }
  EXPECT_FALSE(fs::exists(cut));
  // An ordinary path passes, so the refusals above come from the NUL alone.
  EXPECT_TRUE(refuse_nul_in_path("/plain/path"));
}

// List order decides, not the kind of match: "two.yaml" is the file name of the first record and
// the id of the second, and the first wins. Matches are whole and case-sensitive, so "c" and
// "THREE" find nothing.
TEST(FindCollection, FirstMatchByIdOrFileName) {
  std::vector<CollectionFile> cs = {named("one", "A", "two.yaml"), named("two.yaml", "B", "b.yaml"),
                                    named("three", "C", "c.yaml")};
  EXPECT_EQ(find_collection(cs, "two.yaml")->name, "A");
  EXPECT_EQ(find_collection(cs, "three")->name, "C");
  EXPECT_EQ(find_collection(cs, "c.yaml")->name, "C");
  EXPECT_FALSE(find_collection(cs, "c"));
  EXPECT_FALSE(find_collection(cs, "THREE"));
}

// ---- the workspace folder ---------------------------------------------------

using EnsureWorkspace = WorkspaceTest;

TEST_F(EnsureWorkspace, FreshRootGetsStarterAndEnvironments) {
  ASSERT_TRUE(ensure_workspace(root_));
  auto listed = list_collection_files(root_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], starter_collection());
  EXPECT_EQ(*load_environments_file(root_), default_environments());
  // Only the owner may read or write the environments file. file_mode gives 0 when the file is
  // missing, so this also fails if it was never written.
  EXPECT_EQ(file_mode(root_ / "environments.yaml"), 0600u);
}

// One file with a collection name, here "mine.yml", is enough to hold the starter back, and an
// environments file without profiles is kept byte for byte. A text file in the folder does not
// count as a collection.
TEST_F(EnsureWorkspace, LeavesExistingFilesAlone) {
  write_file(collections() / "mine.yml", collection_yaml("m", "Mine"));
  write_file(root_ / "environments.yaml", "activeId: x\nprofiles: []\n");
  ASSERT_TRUE(ensure_workspace(root_));
  EXPECT_FALSE(fs::exists(collections() / "starter-api.yaml"));
  EXPECT_EQ(read_file(root_ / "environments.yaml"), "activeId: x\nprofiles: []\n");

  // The starter comes back once the last collection file is gone.
  fs::remove(collections() / "mine.yml");
  write_file(collections() / "readme.txt", "hello");
  ASSERT_TRUE(ensure_workspace(root_));
  EXPECT_TRUE(fs::exists(collections() / "starter-api.yaml"));
}

TEST_F(EnsureWorkspace, FolderCreationFailureIsIoError) {
  write_file(root_, "a file where the workspace should be");
  auto r = ensure_workspace(root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
}

// The per-user temporary root, chosen through the environment.
class TempRoot : public WorkspaceTest {
 protected:
  // The base SetUp must run first because base_ is needed for the new value. The old values are
  // copied into strings before setenv runs, since a pointer from getenv may not outlive a change
  // to the environment.
  void SetUp() override {
    WorkspaceTest::SetUp();
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("XDG_RUNTIME_DIR", (base_ / "run").c_str(), 1);
    fs::create_directories(base_ / "run");
  }
  // The variables are restored before the scratch folder goes, so later tests in the process do
  // not inherit a runtime folder that no longer exists.
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    WorkspaceTest::TearDown();
  }
  // An empty optional means the variable was not set. It is kept apart from an empty string so
  // that TearDown can unset the variable rather than leave it blank.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A tab and U+3000 count as blank, as they do for slugs. XDG_RUNTIME_DIR already belongs to one
// user, so the folder there has no suffix; under TMPDIR or /tmp, which users may share, the user
// id is appended. A relative TMPDIR is passed over in favour of /tmp.
TEST_F(TempRoot, BlankWorkspacePathUsesPerUserFolder) {
  AppSettings s = default_settings();
  s.workspacePath = " \t\xE3\x80\x80";
  EXPECT_EQ(workspace_root(s), base_ / "run" / "harbinet-workspace");

  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", base_.c_str(), 1);
  EXPECT_EQ(workspace_root(s), base_ / ("harbinet-workspace-" + std::to_string(::getuid())));
  ::setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(workspace_root(s), fs::path("/tmp") / ("harbinet-workspace-" + std::to_string(::getuid())));

  s.workspacePath = " /data/ws ";  // used as written, untrimmed
  EXPECT_EQ(workspace_root(s), fs::path(" /data/ws "));
}

TEST_F(TempRoot, CreatedPrivateAndTightened) {
  const fs::path root = temp_workspace_root();
  ASSERT_TRUE(ensure_workspace(root));
  EXPECT_EQ(file_mode(root), 0700u);
  EXPECT_TRUE(fs::exists(root / "collections" / "starter-api.yaml"));

  // Opens the folder to 0777 to show that ensure_workspace narrows an existing temporary root back
  // to 0700, and does not set the mode only when creating it.
  fs::permissions(root, fs::perms::all);
  ASSERT_TRUE(ensure_workspace(root));
  EXPECT_EQ(file_mode(root), 0700u);
}

// Both calls must refuse before following the link. The target stays empty, which shows that no
// collections folder or starter was written through it.
TEST_F(TempRoot, RefusesSymlinkAndForeignFolder) {
  const fs::path root = temp_workspace_root();
  fs::create_directories(base_ / "planted");
  fs::create_directory_symlink(base_ / "planted", root);
  for (auto result : {ensure_workspace(root), trash_collection_file(root, "starter-api")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              AppError::workspace("temporary workspace folder is a symbolic link: " + root.string()));
  }
  EXPECT_TRUE(fs::is_empty(base_ / "planted"));

  // Skipping ends the test at this point, so for an ordinary user the symbolic link half has
  // already been checked.
  if (::getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  // Removes the link itself and leaves its target, which frees the name for a real folder. The
  // owner 4242 needs no account, as chown takes plain numbers.
  fs::remove(root);
  fs::create_directory(root);
  ASSERT_EQ(::chown(root.c_str(), 4242, 4242), 0);
  auto r = ensure_workspace(root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            AppError::workspace("temporary workspace folder belongs to another user: " + root.string()));
  EXPECT_TRUE(fs::is_empty(root));
}

// ---- the trash --------------------------------------------------------------

class TrashCollection : public WorkspaceTest {
 protected:
  void SetUp() override {
    trash_ = testing::trash_home() / "data" / "Trash";
    WorkspaceTest::SetUp();
  }
  // The trashed copy of `original`, found through its .trashinfo.
  fs::path trashed_copy(const fs::path& original) const {
    // With an error code a missing info folder gives an empty loop instead of an exception, and
    // the caller then gets an empty path. The search includes both line ends so that a longer path
    // cannot match. The path is compared unescaped, so the scratch path must hold no characters
    // that .trashinfo writes percent-encoded.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash_ / "info", ec)) {
      if (read_file(e.path()).find("\nPath=" + original.string() + "\n") != std::string::npos) {
        // Dropping ".trashinfo" leaves the name used under "files". That name can differ from the
        // original when the trash already holds one like it, which is why the copy is not looked
        // up by its old name.
        return trash_ / "files" / e.path().stem();
      }
    }
    return {};
  }
  fs::path trash_;
};

TEST_F(TrashCollection, MovesTheFileToTheTrash) {
  ASSERT_TRUE(ensure_workspace(root_));
  const fs::path original = collections() / "starter-api.yaml";
  // Must be read before the move, since it is what the trashed copy is compared with.
  const std::string content = read_file(original);

  ASSERT_TRUE(trash_collection_file(root_, "starter-api"));
  EXPECT_FALSE(fs::exists(original));
  const fs::path copy = trashed_copy(original);
  ASSERT_FALSE(copy.empty()) << "no .trashinfo names " << original;
  EXPECT_EQ(read_file(copy), content);
  const std::string info = read_file(trash_ / "info" / (copy.filename().string() + ".trashinfo"));
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
}

// The not-found message quotes the name as given, without the completed extension. The second name
// points at a file that exists, so its refusal is about the name and not about absence.
TEST_F(TrashCollection, MissingOrInvalidNames) {
  ASSERT_TRUE(ensure_workspace(root_));
  auto r = trash_collection_file(root_, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::workspace("collection file not found: nope"));
  r = trash_collection_file(root_, "../environments.yaml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::workspace("invalid collection filename: ../environments.yaml"));
  EXPECT_TRUE(fs::exists(root_ / "environments.yaml"));
}

TEST_F(TrashCollection, RefusalKeepsTheFile) {
  ASSERT_TRUE(ensure_workspace(root_));
  // A plain file where the trash folder belongs: the trash cannot take it,
  // and the collection must stay where it is.
  std::error_code ec;
  // The error is ignored because no trash folder may exist yet when this test runs first or alone;
  // write_file then creates the parent folders for the blocking file.
  fs::rename(trash_, trash_.string() + ".away", ec);
  write_file(trash_, "blocked");
  auto r = trash_collection_file(root_, "starter-api.yaml");
  // The shared trash folder is put back before any assertion, as a failed ASSERT leaves the
  // function at once and the blocking file would break later trash tests.
  fs::remove(trash_);
  fs::rename(trash_.string() + ".away", trash_, ec);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Workspace);
  EXPECT_EQ(r.error().message.rfind("trash delete failed: ", 0), 0u) << r.error().message;
  // The rest of the message is only required to be non-empty, so the test does not depend on the
  // wording of the underlying error.
  EXPECT_GT(r.error().message.size(), std::string("trash delete failed: ").size());
  EXPECT_TRUE(fs::exists(collections() / "starter-api.yaml"));
}

}  // namespace
}  // namespace harbinet
