/*
 * Finds the per-user folder by trying XDG_DATA_HOME, then HOME, then the password database.
 */
#include "src/state/app_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/records.h"

namespace harbinet {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  // A relative value counts as unset; otherwise the folder would depend on the working directory.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it knows no limit, and 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // Success with a null result means the user has no entry.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  // Copied out, since pw_dir points into buf.
  return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> default_app_dir() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data / std::string(kAppIdentifier);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / std::string(kAppIdentifier);
}

}  // namespace harbinet
