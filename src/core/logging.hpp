// Process-wide logging: one line per record,
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// to standard output and to logs.log in the log folder. A log file that
// would grow past kMaxLogFileBytes is deleted and begun anew.
//
// Threads: init and shutdown on the main thread at start and end; loggers
// from get() may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace halvane::log {

inline constexpr uint64_t kMaxLogFileBytes = 5'000'000;

struct Options {
    bool to_stdout = true;
    std::optional<std::filesystem::path> log_dir;  // logs.log is written here when set
    uint64_t max_file_bytes = kMaxLogFileBytes;
};

// Sets up the targets; loggers obtained before keep working and follow.
void init(const Options& options);

// Flushes and detaches every target (used by tests between cases).
void shutdown();

// The logger of one target (module path such as
// "korvex_app_lib::commands::detect"). Cheap after the first call.
std::shared_ptr<spdlog::logger> get_ptr(const std::string& target);
spdlog::logger& get(const std::string& target);

// The level a target is limited to: Warn for the HTTP client, its connection
// layer, the window toolkit and the web-view layer; Info for everything else.
spdlog::level::level_enum level_for_target(std::string_view target);

// Formats one record exactly as it is written (without the newline); exposed
// for tests.
std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message);

}  // namespace halvane::log
