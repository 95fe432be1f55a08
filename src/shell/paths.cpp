/*
 * Works on POSIX path text and answers the page's path commands with the results. The splitting
 * functions first bring their input into one shape with path_normalize, so that the last "/" marks
 * the split between parent and last part. base_directory takes its folders from GLib, the standard
 * library and the application's folder helpers instead, and gives no value when it has none. Each
 * command handler reads its arguments, rejects at the first bad one, calls these functions and
 * answers before it returns, so no call is kept for later.
 */
#include "src/shell/paths.h"

#include <glib.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "model/records.h"
#include "src/commands/args.h"
#include "src/shell/logging.h"
#include "src/state/app_dir.h"

namespace harbinet::shell {

namespace fs = std::filesystem;

namespace {

// The size check protects the root: "/" stays "/", while "a/b/" becomes "a/b".
std::string strip_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Gives an empty string when there is no last part, which path_basename and path_extname both
// treat as failure. "/usr/lib/" is first normalised to "/usr/lib" and so gives "lib"; "a/.." folds
// to "." and gives nothing.
std::string last_part(std::string_view path) {
  const std::string n = path_normalize(path);
  if (n == "/" || n.empty() || n == "." || n == "..") return {};
  const std::size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

// GLib returns null for a folder the user has not set up, and a std::string must not be built from
// null, so that case becomes an empty optional.
std::optional<std::string> special_dir(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  if (d == nullptr) return std::nullopt;
  return std::string(d);
}

std::optional<std::string> app_sub(std::string_view sub) {
  auto dir = default_app_dir();
  if (!dir) return std::nullopt;
  // An empty sub returns the folder itself, because joining an empty path with "/" would leave a
  // trailing slash on the result.
  return sub.empty() ? dir->string() : (*dir / std::string(sub)).string();
}

}  // namespace

// Purely lexical: the disk is not read and links are not followed, so "a/link/../b" becomes "a/b"
// wherever link points. Empty input gives ".", so the result is never empty.
std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string n = fs::path(std::string(path)).lexically_normal().string();
  if (n.empty()) return ".";
  return strip_trailing_slash(std::move(n));
}

// Follows the rules of std::filesystem for "/=": an absolute part replaces what was gathered
// before it, so {"a", "/b"} gives "/b". Empty parts are passed over, and a list with nothing else
// in it gives ".".
std::string path_join(const std::vector<std::string>& parts) {
  fs::path out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    out /= p;
  }
  return path_normalize(out.string());
}

Result<std::string, std::string> path_basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string name = last_part(path);
  if (name.empty()) return unexpected(std::string("path has no last part"));
  // ext is compared as plain text with its dot, if any: "report.txt" with ".txt" gives "report",
  // but with "txt" it gives "report.". The name must be longer than ext, so a file called ".txt"
  // keeps its name instead of becoming empty.
  if (ext && !ext->empty() && name.size() > ext->size() &&
      std::string_view(name).substr(name.size() - ext->size()) == *ext) {
    name.resize(name.size() - ext->size());
  }
  return name;
}

Result<std::string, std::string> path_dirname(std::string_view path) {
  const std::string n = path_normalize(path);
  if (n == "/" || n == "." || n == "..") return unexpected(std::string("path has no parent"));
  const std::size_t slash = n.rfind('/');
  if (slash == std::string::npos) return unexpected(std::string("path has no parent"));
  // The only slash is the leading one, as in "/etc", so the parent is the root; the substr below
  // would give an empty string here.
  if (slash == 0) return std::string("/");
  return n.substr(0, slash);
}

Result<std::string, std::string> path_extname(std::string_view path) {
  const std::string name = last_part(path);
  const std::size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension, and a dot at the end has nothing
  // after it, so ".profile" and "notes." both fail. "a.tar.gz" gives "gz", as only the last dot
  // counts.
  if (name.empty() || dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return unexpected(std::string("path has no extension"));
  }
  return name.substr(dot + 1);
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> base_directory(std::string_view name) {
  // The strings GLib returns here belong to GLib, so they are copied rather than handed on as
  // pointers.
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "temp") return fs::temp_directory_path().string();
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "appData" || name == "appLocalData" || name == "appConfig") return app_sub("");
  if (name == "appCache") return (fs::path(g_get_user_cache_dir()) / std::string(kAppIdentifier)).string();
  if (name == "appLog") {
    auto dir = default_log_dir();
    if (!dir) return std::nullopt;
    return dir->string();
  }
  if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return special_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special_dir(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return special_dir(G_USER_DIRECTORY_VIDEOS);
  return std::nullopt;
}

namespace {

// Both outcomes are sent as a JSON string; only resolve or reject tells the page which one it got.
void answer_text(Call& call, const Result<std::string, std::string>& r) {
  if (r) {
    call.resolve(json_string(*r));
  } else {
    call.reject(json_string(r.error()));
  }
}

}  // namespace

void add_path_commands(ShellCommandTable& table) {
  table["path:normalize"] = [](std::unique_ptr<Call> call) {
    auto path = read_arg<std::string>(*call, "path");
    if (!path) return reject_invalid_args(*call, path.error());
    call->resolve(json_string(path_normalize(*path)));
  };
  table["path:join"] = [](std::unique_ptr<Call> call) {
    auto paths = read_arg<std::vector<std::string>>(*call, "paths");
    if (!paths) return reject_invalid_args(*call, paths.error());
    call->resolve(json_string(path_join(*paths)));
  };
  table["path:resolve"] = [](std::unique_ptr<Call> call) {
    auto paths = read_arg<std::vector<std::string>>(*call, "paths");
    if (!paths) return reject_invalid_args(*call, paths.error());
    // With the error code, current_path gives an empty path on failure instead of throwing.
    // path_join then skips it, and the answer stays relative. Normally "/home/u" with {"a",
    // "../b"} gives "/home/u/b".
    std::error_code ec;
    std::vector<std::string> parts{fs::current_path(ec).string()};
    parts.insert(parts.end(), paths->begin(), paths->end());
    call->resolve(json_string(path_join(parts)));
  };
  table["path:basename"] = [](std::unique_ptr<Call> call) {
    auto path = read_arg<std::string>(*call, "path");
    if (!path) return reject_invalid_args(*call, path.error());
    auto ext = read_text_or_null(*call, "ext");
    if (!ext) return reject_invalid_args(*call, ext.error());
    // ext is a result that holds an optional, hence the two stars. The view points into the string
    // inside ext, which lives until the handler returns.
    answer_text(*call, path_basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
  };
  table["path:dirname"] = [](std::unique_ptr<Call> call) {
    auto path = read_arg<std::string>(*call, "path");
    if (!path) return reject_invalid_args(*call, path.error());
    answer_text(*call, path_dirname(*path));
  };
  table["path:extname"] = [](std::unique_ptr<Call> call) {
    auto path = read_arg<std::string>(*call, "path");
    if (!path) return reject_invalid_args(*call, path.error());
    answer_text(*call, path_extname(*path));
  };
  table["path:is_absolute"] = [](std::unique_ptr<Call> call) {
    auto path = read_arg<std::string>(*call, "path");
    if (!path) return reject_invalid_args(*call, path.error());
    call->resolve(path_is_absolute(*path) ? "true" : "false");
  };
  table["path:resolve_directory"] = [](std::unique_ptr<Call> call) {
    auto directory = read_arg<std::string>(*call, "directory");
    if (!directory) return reject_invalid_args(*call, directory.error());
    auto sub = read_text_or_null(*call, "path");
    if (!sub) return reject_invalid_args(*call, sub.error());
    auto base = base_directory(*directory);
    // The cast keeps this return void like the handler's other one, since all returns of a lambda
    // must agree on one type.
    if (!base) return (void)call->reject(json_string("unknown base directory " + *directory));
    call->resolve(json_string(*sub ? path_join({*base, **sub}) : *base));
  };
}

}  // namespace harbinet::shell
