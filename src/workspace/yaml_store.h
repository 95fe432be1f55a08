#pragma once
// The workspace folder: one YAML file per collection in "collections", the
// environments file beside it. Every operation reads the files afresh;
// nothing is cached.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

inline constexpr std::string_view kCollectionsFolder = "collections";
inline constexpr std::string_view kEnvironmentsFileName = "environments.yaml";

// Whether a folder entry counts as a collection file: its extension (the
// text after the last ".", none when that "." is the name's first character)
// is "yaml" or "yml", ignoring ASCII case.
bool is_collection_file_name(std::string_view file_name);

// A file-name slug of a collection name: ASCII letters and digits in lower
// case, "-" and "_" kept, white space as "-", anything else as "_"; trimmed
// of "-" and "_" at both ends and cut to 64 characters. A name that leaves
// nothing gives "collection-" and 8 random hexadecimal digits.
std::string collection_slug(std::string_view name);

// root/"collections"/file_name, with ".yaml" appended unless the name ends
// in ".yaml" or ".yml". A name that is empty or holds "..", "/", "\" or NUL
// is refused ("invalid collection filename: {}").
AppResult<std::filesystem::path> collection_path(const std::filesystem::path& root,
                                                 std::string_view file_name);

// Makes `root` usable: for the per-user temporary root, creates it with mode
// 0700 and refuses a symbolic link or a folder of another user; then creates
// "collections", writes the default environments when "environments.yaml" is
// missing, and saves the starter collection when no collection file is left.
AppResult<Unit> ensure_workspace(const std::filesystem::path& root);

// How save_collection_file picks the file name.
enum class CollectionFileName {
  // The record's fileName when it is not blank (an existing file of that name
  // is replaced); a blank one is derived as below.
  FromRecord,
  // Always derived from the collection name: "<slug>.yaml", or "<slug>-2.yaml",
  // "<slug>-3.yaml", ... when that file holds another collection (another id,
  // or no readable collection at all). A file holding the same id is replaced.
  Derived,
};

// Saves a copy of `collection` (a blank id becomes a new UUID, fileName
// becomes the name of the file written) and answers it.
AppResult<CollectionFile> save_collection_file(const std::filesystem::path& root,
                                               const CollectionFile& collection,
                                               CollectionFileName naming = CollectionFileName::FromRecord);

// What a listing of root/"collections" found.
struct CollectionListing {
  // Each with fileName set to its actual file name, sorted stably by the
  // lower-cased name.
  std::vector<CollectionFile> collections;
  // In folder order: each collection file that could not be read (not a
  // regular file, beyond the size cap, a link out of the folder or in a
  // loop, not UTF-8, not a collection), with the error's text as reason.
  std::vector<SkippedFile> skipped;
};

// Every collection file of root/"collections" (none when the folder is
// missing). A file that does not read is left out, named in `skipped` and
// logged as a warning; the others are still listed. Only a folder that
// cannot be read fails the listing.
AppResult<CollectionListing> scan_collection_files(const std::filesystem::path& root);

// The collections of scan_collection_files (its skipped files are logged).
AppResult<std::vector<CollectionFile>> list_collection_files(const std::filesystem::path& root);

// Moves the collection file to the user's trash ("collection file not
// found: {}" with `file_name` as given when there is none). Never deletes.
AppResult<Unit> trash_collection_file(const std::filesystem::path& root, std::string_view file_name);

// The first record whose id or fileName equals `key` exactly.
std::optional<CollectionFile> find_collection(const std::vector<CollectionFile>& collections,
                                              std::string_view key);

// The largest workspace file that is read (collection and environments
// files); a larger one is refused.
inline constexpr std::uint64_t kMaxWorkspaceFileBytes = 20u * 1024u * 1024u;

// The whole file as UTF-8 text. Only a regular file is read, and never with
// a wait: a FIFO, a device or a socket (also behind a symbolic link) is
// refused with IO_ERROR "not a regular file: {path}", a file beyond
// kMaxWorkspaceFileBytes with IO_ERROR "file larger than 20 MiB: {path}";
// any other failure, invalid UTF-8 included, is an IO_ERROR.
AppResult<std::string> read_utf8_file(const std::filesystem::path& path);

// The same for a file of the workspace at `root`: a file whose real path
// (symbolic links followed) lies outside the folder is refused with
// WORKSPACE_ERROR "file lies outside the workspace folder: {path}".
AppResult<std::string> read_workspace_file(const std::filesystem::path& root, const std::filesystem::path& path);

// Refuses a path text holding a NUL character, which the system would take
// as its end (so a cut path would be used): INVALID_INPUT "path contains a
// NUL character: {the text before it}". Call it before any file work.
AppResult<Unit> refuse_nul_in_path(std::string_view path);

// Whether `path` exists (symbolic links followed); a missing entry or a
// missing parent folder is false, any other failure to examine it an IO_ERROR.
AppResult<bool> path_exists(const std::filesystem::path& path);

}  // namespace harbinet
