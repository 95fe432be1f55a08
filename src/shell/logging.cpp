/*
 * Builds the logger that the plugin installs as spdlog's process-wide default at init and flushes
 * on exit. A log file that cannot be had never stops start-up: the logger then writes to standard
 * output alone.
 */
#include "src/shell/logging.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "model/records.h"
#include "src/state/app_dir.h"

namespace harbinet::shell {

namespace fs = std::filesystem;

std::optional<fs::path> default_log_dir() {
  auto dir = default_app_dir();
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

std::shared_ptr<spdlog::logger> make_app_logger(const std::optional<fs::path>& log_dir,
                                                spdlog::level::level_enum level) {
  std::vector<spdlog::sink_ptr> sinks;
  if (log_dir) {
    try {
      // The error code is not looked at: if the folder could not be made, opening the file below
      // throws, and the catch reports that.
      std::error_code ec;
      fs::create_directories(*log_dir, ec);
      // No backups: a full file is started again empty.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          (*log_dir / std::string(kLogFileName)).string(), kLogMaxBytes, 0));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "harbinet: no log file: %s\n", e.what());
    }
  }
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>(std::string(kLogTarget), sinks.begin(), sinks.end());
  // Setting the pattern on the logger passes it to the sinks it holds now, so this follows their
  // creation.
  logger->set_pattern(std::string(kLogPattern));
  logger->set_level(level);
  // Records at Info and above are flushed as they are written, so they are not lost in a buffer if
  // the process dies.
  logger->flush_on(spdlog::level::info);
  return logger;
}

std::string startup_text(std::string_view version) {
  std::string out(kProductName);
  out += ' ';
  out += version;
  out += " started";
  return out;
}

void log_startup(spdlog::logger& logger, std::string_view version) {
  // Asks the level first, so the text is not built for a logger that would drop it.
  if (logger.should_log(spdlog::level::info)) logger.info(startup_text(version));
}

namespace {

class LoggingPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "log"; }
  InitOutcome init(ShellHost&) override {
    spdlog::set_default_logger(make_app_logger(default_log_dir()));
    return InitOutcome::proceed();
  }
  // Writes out what is still buffered before the process ends.
  void exited(ShellHost&) override { spdlog::default_logger()->flush(); }
};

}  // namespace

std::unique_ptr<ShellPlugin> make_logging_plugin() { return std::make_unique<LoggingPlugin>(); }

}  // namespace harbinet::shell
