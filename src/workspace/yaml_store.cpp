/*
 * Keeps collections as YAML files in a folder under the workspace root. Names become paths through
 * collection_path, and workspace files are read through read_file_checked, which inspects the
 * opened descriptor and not just the path. Saving picks a path under a process-wide mutex, then
 * writes the file. Scanning reads each collection file, sets aside those that fail and sorts the
 * rest by name. ensure_workspace prepares the folder and fills in what is missing, using the same
 * save function, so it must not be called with the mutex held.
 */
#include "src/workspace/yaml_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "model/text.h"
#include "model/uuid.h"
#include "model/wire.h"
#include "src/workspace/atomic_file.h"
#include "src/workspace/environments.h"
#include "src/workspace/trash.h"
#include "src/workspace/unicode_case.h"
#include "src/workspace/workspace_root.h"

namespace harbinet {

namespace fs = std::filesystem;

namespace {

// Counts bytes, which equal characters here because a slug is ASCII. A "-2" suffix and ".yaml"
// come on top of it.
constexpr std::size_t kSlugMaxLength = 64;
// Candidates "<slug>-2.yaml" ... tried before a derived name gives up.
constexpr unsigned kMaxDerivedNameAttempts = 10000;

// Saves of collection files are serialised so that choosing a free derived
// name and writing it cannot interleave with another save in this process.
std::mutex g_collection_save_mutex;

Unexpected<AppError> io_error(const std::error_code& ec) { return unexpected(AppError::io(io_error_text(ec.value()))); }

Unexpected<AppError> io_errno(int err) { return unexpected(AppError::io(io_error_text(err))); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The per-user temporary root must be a real folder of this user, closed to
// everyone else. `create` makes it when it is missing.
AppResult<Unit> secure_temp_root(const fs::path& root, bool create) {
  // Any other root is a folder the user chose, and its kind, owner and mode are left alone.
  if (root != temp_workspace_root()) return Unit{};
  // An existing entry is no failure yet, since mkdir does not say what it is; the checks below
  // decide.
  if (create && ::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return io_errno(errno);
  struct stat st {};
  // lstat looks at the entry itself. stat would follow a symbolic link and report its target, and
  // the link test below could never be true.
  if (::lstat(root.c_str(), &st) != 0) {
    // When nothing is to be created, a missing folder is fine: there is nothing in it to check.
    if (!create && (errno == ENOENT || errno == ENOTDIR)) return Unit{};
    return io_errno(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    return unexpected(AppError::workspace("temporary workspace folder is a symbolic link: " + root.string()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return unexpected(AppError::workspace("temporary workspace folder is not a folder: " + root.string()));
  }
  if (st.st_uid != ::getuid()) {
    return unexpected(
        AppError::workspace("temporary workspace folder belongs to another user: " + root.string()));
  }
  // Runs last because chmod follows links and needs the owner. Mode 0755 gives 0755 & 077 = 055,
  // so it is reset to 0700; mode 0700 gives 0 and is left as it is.
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) return io_errno(errno);
  return Unit{};
}

// Whether the file at `path` already holds the collection with `id`.
bool holds_collection_id(const fs::path& root, const fs::path& path, const std::string& id) {
  auto text = read_workspace_file(root, path);
  // A file that cannot be read or parsed counts as someone else's, so the search moves on to the
  // next name and does not take over that file.
  if (!text) return false;
  auto existing = wire::read_yaml<CollectionFile>(*text);
  return existing && existing->id == id;
}

// "<slug>.yaml", then "<slug>-2.yaml", "<slug>-3.yaml", ...: the first name
// that is free or already holds this collection.
AppResult<fs::path> derived_collection_path(const fs::path& root, const CollectionFile& c) {
  const std::string slug = collection_slug(c.name);
  // The caller holds g_collection_save_mutex. If "demo.yaml" belongs to another collection and
  // "demo-2.yaml" to this one, the result is "demo-2.yaml", so saving again reuses the file.
  for (unsigned n = 1; n <= kMaxDerivedNameAttempts; ++n) {
    std::string name = slug;
    if (n > 1) name += "-" + std::to_string(n);
    name += ".yaml";
    auto path = collection_path(root, name);
    if (!path) return unexpected(std::move(path).error());
    std::error_code ec;
    // Does not follow links, so a symbolic link whose target is missing still counts as a taken
    // name.
    const auto st = fs::symlink_status(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return io_error(ec);
    if (st.type() == fs::file_type::not_found) return path;
    if (holds_collection_id(root, *path, c.id)) return path;
  }
  return unexpected(AppError::workspace("no free collection filename for: " + slug));
}

std::string lower_case(std::string_view text) {
  // unicode_case_lower requires valid UTF-8, so other bytes are repaired first.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  return unicode_case_lower(valid);
}

}  // namespace

bool is_collection_file_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // The last dot decides: "a.YML" is a collection file and "a.yaml.tmp" is not. A name that is
  // only an extension, ".yaml", is refused as well.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  return iequals_ascii(ext, "yaml") || iequals_ascii(ext, "yml");
}

// Each code point becomes one ASCII character, so "é" gives a single "_". "My API: v2!" maps to
// "my-api_-v2_" and is trimmed to "my-api_-v2".
std::string collection_slug(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t cp = next_code_point(name, pos);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '_') {
      mapped.push_back(static_cast<char>(cp));
    } else if (cp >= 'A' && cp <= 'Z') {
      mapped.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (is_unicode_space(cp)) {
      mapped.push_back('-');
    } else {
      mapped.push_back('_');
    }
  }
  const auto first = mapped.find_first_not_of("-_");
  if (first == std::string::npos) return "collection-" + new_uuid_v4().substr(0, 8);
  const auto last = mapped.find_last_not_of("-_");
  std::string slug = mapped.substr(first, last - first + 1);
  if (slug.size() > kSlugMaxLength) slug.resize(kSlugMaxLength);
  return slug;
}

AppResult<fs::path> collection_path(const fs::path& root, std::string_view file_name) {
  // The explicit length 3 is needed: built from the literal alone, the view would end at the NUL
  // and that character would not be refused. The ".." test also turns down a harmless name such as
  // "a..b".
  if (file_name.empty() || file_name.find("..") != std::string_view::npos ||
      file_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return unexpected(AppError::workspace("invalid collection filename: " + excerpt(file_name)));
  }
  std::string name(file_name);
  // "demo" becomes "demo.yaml", while "demo.yml" keeps its extension.
  if (!ends_with(name, ".yaml") && !ends_with(name, ".yml")) name += ".yaml";
  return root / kCollectionsFolder / name;
}

namespace {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The real path of an open file, or none.
std::optional<fs::path> real_path_of(int fd, const fs::path& path) {
  char buf[PATH_MAX + 1];
  // This link names the file that was really opened, even if the path has come to mean another one
  // since. readlink adds no terminating NUL, so the length comes from n. If the link cannot be
  // read, the path is resolved instead.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n > 0) return fs::path(std::string(buf, static_cast<std::size_t>(n)));
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

bool lies_within(const fs::path& inner, const fs::path& folder) {
  const std::string f = folder.native();
  const std::string i = inner.native();
  if (f == "/") return !i.empty() && i.front() == '/';
  // The character after the prefix must be a slash. For folder "/ws", "/ws/a" lies within, but
  // "/ws2/a" has "2" at that place and does not. The folder itself does not count as inside.
  return i.size() > f.size() && i.compare(0, f.size(), f) == 0 && i[f.size()] == '/';
}

AppResult<std::string> read_file_checked(const fs::path& path, const fs::path* root) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. O_NOCTTY: a
  // terminal never becomes ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return io_errno(errno);
  FdCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_errno(errno);
  // Opening a folder for reading succeeds, and so does opening a FIFO without blocking, so the
  // kind has to be tested here.
  if (!S_ISREG(st.st_mode)) return unexpected(AppError::io("not a regular file: " + path.string()));
  const std::string too_large = "file larger than 20 MiB: " + path.string();
  if (static_cast<std::uint64_t>(st.st_size) > kMaxWorkspaceFileBytes) return unexpected(AppError::io(too_large));

  if (root != nullptr) {
    std::error_code ec;
    // Both sides are compared as real paths. A root reached through a link still works, while a
    // link inside the workspace that leads out of it is refused.
    const fs::path folder = fs::canonical(*root, ec);
    if (ec) return io_error(ec);
    const auto real = real_path_of(fd, path);
    if (!real || !lies_within(*real, folder)) {
      return unexpected(AppError::workspace("file lies outside the workspace folder: " + path.string()));
    }
  }

  // The size read, not the size found: the file may grow meanwhile.
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; that is no fault of the file.
      if (errno == EINTR) continue;
      return io_errno(errno);
    }
    if (n == 0) break;
    // Tested before appending, so text never grows past the cap.
    if (text.size() + static_cast<std::size_t>(n) > kMaxWorkspaceFileBytes) return unexpected(AppError::io(too_large));
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return unexpected(AppError::io("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

AppResult<std::string> read_utf8_file(const fs::path& path) { return read_file_checked(path, nullptr); }

AppResult<std::string> read_workspace_file(const fs::path& root, const fs::path& path) {
  return read_file_checked(path, &root);
}

AppResult<Unit> refuse_nul_in_path(std::string_view path) {
  const auto nul = path.find('\0');
  // System calls take a path only up to its first NUL, so "/ws", a NUL and "x" would act on "/ws"
  // without notice.
  if (nul == std::string_view::npos) return Unit{};
  return unexpected(AppError::invalid_input("path contains a NUL character: " + excerpt(path.substr(0, nul))));
}

AppResult<bool> path_exists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // The type comes before the error code, because a missing file can set both. Links are followed,
  // so a link without a target counts as missing. A denied access is an error, not false.
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    return io_error(ec);
  }
  return true;
}

AppResult<Unit> ensure_workspace(const fs::path& root) {
  if (auto checked = refuse_nul_in_path(root.native()); !checked) return checked;
  // Has to come before create_directories, which would make a missing root with default
  // permissions and accept a link in its place.
  if (auto secured = secure_temp_root(root, true); !secured) return secured;

  const fs::path collections = root / kCollectionsFolder;
  std::error_code ec;
  fs::create_directories(collections, ec);
  if (ec) return io_error(ec);

  auto has_environments = path_exists(root / kEnvironmentsFileName);
  if (!has_environments) return unexpected(std::move(has_environments).error());
  if (!*has_environments) {
    auto saved = save_environments_file(root, default_environments());
    if (!saved) return unexpected(std::move(saved).error());
  }

  bool has_collection = false;
  fs::directory_iterator it(collections, ec);
  if (ec) return io_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Only the name counts. A collection file that cannot be parsed still keeps the starter
    // collection from being added.
    if (is_collection_file_name(it->path().filename().native())) {
      has_collection = true;
      break;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; only this
  // test tells an error from a folder read to its end.
  if (ec) return io_error(ec);

  if (!has_collection) {
    auto saved = save_collection_file(root, starter_collection());
    if (!saved) return unexpected(std::move(saved).error());
  }
  return Unit{};
}

AppResult<CollectionFile> save_collection_file(const fs::path& root, const CollectionFile& collection,
                                               CollectionFileName naming) {
  // Works on a copy, so the argument keeps its old id and file name. Callers should go on with the
  // returned record, which matches the file.
  CollectionFile saved = collection;
  if (is_blank(saved.id)) saved.id = new_uuid_v4();

  std::lock_guard lock(g_collection_save_mutex);
  // A name from the record is used without looking at which collection that file holds. The lock
  // spans the choice and the write, as two saves could otherwise find the same name free.
  AppResult<fs::path> path = (naming == CollectionFileName::FromRecord && !is_blank(saved.fileName))
                                 ? collection_path(root, saved.fileName)
                                 : derived_collection_path(root, saved);
  if (!path) return unexpected(std::move(path).error());
  // The path may have gained an extension or a number, so the record takes over the final name
  // before it is turned into YAML.
  saved.fileName = path->filename().string();

  const std::string yaml = wire::to_yaml(saved);
  if (auto written = write_file_atomic(path->parent_path(), saved.fileName, yaml); !written) {
    return unexpected(std::move(written).error());
  }
  return saved;
}

AppResult<CollectionListing> scan_collection_files(const fs::path& root) {
  if (auto checked = refuse_nul_in_path(root.native()); !checked) return unexpected(std::move(checked).error());
  const fs::path collections = root / kCollectionsFolder;
  std::error_code ec;
  // A workspace without a collections folder is an empty listing, not an error; nothing is created
  // here.
  if (fs::status(collections, ec).type() == fs::file_type::not_found) return CollectionListing{};

  CollectionListing out;
  std::vector<CollectionFile> found;
  fs::directory_iterator it(collections, ec);
  if (ec) return io_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (!is_collection_file_name(file_name)) continue;
    // Joins the read and the parse into one result, so that either failure skips this file alone
    // and the scan goes on.
    auto record = [&]() -> AppResult<CollectionFile> {
      auto text = read_workspace_file(root, it->path());
      if (!text) return unexpected(std::move(text).error());
      auto read = wire::read_yaml<CollectionFile>(*text);
      if (!read) return unexpected(AppError::yaml(std::move(read).error()));
      return std::move(read).value();
    }();
    if (!record) {
      SkippedFile skipped{to_valid_utf8(file_name), fmt_app_error(record.error())};
      spdlog::warn("collection file skipped: {}: {}", skipped.fileName, skipped.reason);
      out.skipped.push_back(std::move(skipped));
      continue;
    }
    // The name on disk replaces the one stored in the YAML, so a file renamed by hand is found and
    // saved under its present name.
    record->fileName = file_name;
    found.push_back(std::move(record).value());
  }
  if (ec) return io_error(ec);

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(found.size());
  // Each key is lowered once, not at every comparison. The index leads back to the record, so
  // "beta", "Alpha" gives keys (beta, 0), (alpha, 1) and the order 1, 0. Equal names stay in the
  // order the folder listed them.
  for (std::size_t i = 0; i < found.size(); ++i) keys.emplace_back(lower_case(found[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.collections.reserve(found.size());
  // Each index occurs once in keys, so no record is moved from twice.
  for (const auto& [key, index] : keys) out.collections.push_back(std::move(found[index]));
  return out;
}

AppResult<std::vector<CollectionFile>> list_collection_files(const fs::path& root) {
  auto listing = scan_collection_files(root);
  if (!listing) return unexpected(std::move(listing).error());
  return std::move(listing->collections);
}

AppResult<Unit> trash_collection_file(const fs::path& root, std::string_view file_name) {
  if (auto checked = refuse_nul_in_path(root.native()); !checked) return checked;
  auto path = collection_path(root, file_name);
  if (!path) return unexpected(std::move(path).error());
  // With create false, a missing temporary root passes this check and ends in the "not found"
  // error below.
  if (auto secured = secure_temp_root(root, false); !secured) return secured;

  auto exists = path_exists(*path);
  if (!exists) return unexpected(std::move(exists).error());
  if (!*exists) {
    return unexpected(AppError::workspace("collection file not found: " + excerpt(file_name)));
  }

  if (auto trashed = move_to_trash(path->string()); !trashed) {
    return unexpected(AppError::workspace("trash delete failed: " + trashed.error()));
  }
  return Unit{};
}

std::optional<CollectionFile> find_collection(const std::vector<CollectionFile>& collections,
                                              std::string_view key) {
  // The first record that matches by id or by file name wins, in list order, and is returned as a
  // copy.
  for (const auto& c : collections) {
    if (c.id == key || c.fileName == key) return c;
  }
  return std::nullopt;
}

}  // namespace harbinet
