/*
 * Loads the settings at start-up, serves copies of them and saves replacements. Start-up falls
 * back to the defaults when the file is unusable, and later reads come from memory alone. A save
 * turns the settings into text, writes the file and only then replaces the memory copy, so a
 * failed write leaves readers on the old values.
 */
#include "src/state/settings_store.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "model/text.h"
#include "model/wire.h"
#include "src/workspace/atomic_file.h"

namespace harbinet {

namespace fs = std::filesystem;

namespace {

// An empty file gives an empty string, not nullopt; it then fails as JSON and the defaults stay.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

AppSettings read_startup_settings(const std::optional<fs::path>& app_dir) {
  if (!app_dir) return default_settings();

  AppSettings settings = default_settings();
  if (auto text = read_text_file(*app_dir / kSettingsFileName); text && is_valid_utf8(*text)) {
    if (auto parsed = wire::read_json_text<AppSettings>(*text)) settings = std::move(parsed).value();
  }
  // Applies to loaded and default settings alike: with the folder /data/app, an empty path becomes
  // /data/app/workspace.
  if (settings.workspacePath.empty()) {
    settings.workspacePath = to_valid_utf8((*app_dir / kDefaultWorkspaceFolder).string());
  }
  return settings;
}

std::string settings_file_text(const AppSettings& settings) {
  std::string text = wire::to_json_pretty(settings);
  text += '\n';
  return text;
}

SettingsStore SettingsStore::load_settings(std::optional<fs::path> app_dir) {
  AppSettings settings = read_startup_settings(app_dir);
  // Returned as a temporary because the store can be neither copied nor moved; returning a named
  // local would not compile.
  return SettingsStore(std::move(app_dir), std::move(settings));
}

AppSettings SettingsStore::current_settings() const noexcept {
  try {
    std::shared_lock lock(mutex_);
    return settings_;
  } catch (...) {
    return default_settings();
  }
}

AppResult<AppSettings> SettingsStore::save_settings_file(const AppSettings& settings) {
  if (app_dir_) {
    std::string bytes;
    try {
      bytes = settings_file_text(settings);
    } catch (const std::exception& e) {
      return unexpected(AppError::json(e.what()));
    }
    auto written = write_file_atomic(*app_dir_, kSettingsFileName, bytes, kSecretFileMode);
    if (!written) return unexpected(std::move(written).error());
  }
  try {
    // Copied before locking: if memory runs out, settings_ is untouched, and the exclusive lock
    // covers just a move.
    AppSettings copy = settings;
    std::unique_lock lock(mutex_);
    settings_ = std::move(copy);
  } catch (...) {
    // The file is written; the memory copy stays as it was.
  }
  return settings;
}

}  // namespace harbinet
