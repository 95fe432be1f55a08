/*
 * Checks the startup record and the application's log file through real spdlog loggers: the exact
 * text, the levels that admit it and the size limit on disk. Memory streams serve the level test,
 * while the file test works in a temporary directory named after the process id.
 */
#include "src/shell/logging.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

namespace harbinet::shell {
namespace {

namespace fs = std::filesystem;

TEST(StartupRecord, IsNameVersionStarted) {
  EXPECT_EQ(startup_text("0.2.1"), "Harbinet 0.2.1 started");
}

TEST(StartupRecord, IsWrittenOnlyWhenInfoIsAdmitted) {
  // spdlog orders its levels trace, info, warn, off, so an info record passes a logger set to
  // trace or info and is stopped by the other two.
  for (auto level : {spdlog::level::trace, spdlog::level::info, spdlog::level::warn, spdlog::level::off}) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    spdlog::logger logger(std::string(kLogTarget), sink);
    logger.set_pattern(std::string(kLogPattern));
    logger.set_level(level);
    log_startup(logger, "0.2.1");
    logger.flush();
    const bool admitted = level <= spdlog::level::info;
    EXPECT_EQ(out.str().empty(), !admitted) << spdlog::level::to_string_view(level).data();
    if (admitted) {
      EXPECT_NE(out.str().find("[harbinet_lib][info] Harbinet 0.2.1 started\n"), std::string::npos);
    }
  }
}

TEST(LogFile, OneFileOfAtMostTwoMebibytes) {
  const fs::path dir = fs::temp_directory_path() / ("hb-log-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    auto logger = make_app_logger(dir);
    EXPECT_EQ(logger->name(), "harbinet_lib");
    EXPECT_FALSE(logger->should_log(spdlog::level::debug));
    log_startup(*logger, "0.2.1");
    logger->flush();
    std::ifstream in(dir / "Harbinet.log");
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("[harbinet_lib][info] Harbinet 0.2.1 started"), std::string::npos) << first;

    // Past the limit the file starts again; no second file is kept.
    const std::string line(1000, 'x');
    // 2600 lines of 1000 characters make at least 2,600,000 bytes, above the 2,097,152 of two
    // mebibytes, so the limit is certainly crossed.
    for (int i = 0; i < 2600; ++i) logger->info(line);
    logger->flush();
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(e.path().filename(), "Harbinet.log");
    EXPECT_LE(e.file_size(), kLogMaxBytes);
  }
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace harbinet::shell
