#pragma once
// The application settings: loaded once from "settings.json" in the
// application folder, handed out as copies, saved file first, then memory.
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kDefaultWorkspaceFolder = "workspace";

// The settings that start-up takes from `app_dir`: "settings.json" read as
// AppSettings, or the defaults when there is no folder, no file, a file that
// is not UTF-8 or not valid settings (silently). With a folder, an empty
// workspacePath becomes <app_dir>/workspace (white space alone is kept).
// Nothing is written.
AppSettings read_startup_settings(const std::optional<std::filesystem::path>& app_dir);

// The settings file's text: two-space indented JSON and a final line break.
std::string settings_file_text(const AppSettings& settings);

class SettingsStore {
 public:
  // Reads the settings once (read_startup_settings) and keeps the folder.
  static SettingsStore load_settings(std::optional<std::filesystem::path> app_dir);

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy of the current settings; the defaults if the copy cannot be made.
  AppSettings current_settings() const noexcept;

  // With a folder, writes "settings.json" (mode 0600; "IO_ERROR" and memory
  // unchanged when that fails), then replaces the copy in memory. Without a
  // folder only the memory copy changes. Answers the settings unchanged;
  // nothing is checked or normalised.
  AppResult<AppSettings> save_settings_file(const AppSettings& settings);

  const std::optional<std::filesystem::path>& app_dir() const noexcept { return app_dir_; }

 private:
  SettingsStore(std::optional<std::filesystem::path> app_dir, AppSettings settings)
      : app_dir_(std::move(app_dir)), settings_(std::move(settings)) {}

  const std::optional<std::filesystem::path> app_dir_;
  mutable std::shared_mutex mutex_;
  AppSettings settings_;
};

}  // namespace harbinet
