#pragma once
// The shell's log: records at Info and above, to the file
// <app dir>/logs/Harbinet.log (at most 2 MiB; when it is full it starts
// again empty, one file kept) and to standard output, under the target
// (logger name) harbinet_lib.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "src/shell/plugin.h"

namespace harbinet::shell {

inline constexpr std::string_view kLogTarget = "harbinet_lib";
inline constexpr std::size_t kLogMaxBytes = 2097152;
inline constexpr std::string_view kLogFileName = "Harbinet.log";
inline constexpr std::string_view kLogPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// <per-user application folder>/logs, or none without one.
std::optional<std::filesystem::path> default_log_dir();

// The logger: the file in `log_dir` first (when given and it can be
// opened; else a note on standard error), then standard output.
std::shared_ptr<spdlog::logger> make_app_logger(const std::optional<std::filesystem::path>& log_dir,
                                                spdlog::level::level_enum level = spdlog::level::info);

// "Harbinet 0.2.1 started".
std::string startup_text(std::string_view version);
// Writes the start-up record when the logger admits Info records.
void log_startup(spdlog::logger& logger, std::string_view version);

// Plugin 4: installs make_app_logger(default_log_dir()) as the default
// logger.
std::unique_ptr<ShellPlugin> make_logging_plugin();

}  // namespace harbinet::shell
