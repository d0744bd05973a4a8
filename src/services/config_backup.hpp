// Dated backups of configuration folders: a folder taken out of use is
// renamed beside itself (same file system, nothing copied) to
// <name>.backup-YYYYMMDD-HHMMSS, a second one within the same second getting
// "-2", "-3", ...; of one folder's backups only the newest few are kept.
//
// Threads: any thread but the GTK main thread (old backups can be large).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace halvane::config_backup {

inline constexpr size_t kKeptBackups = 3;

// Moves `path` (a folder, a file or a link, never followed) to its dated
// backup name, `when` in local time, then removes all but the `keep` newest
// backups of it. Answers the backup's path; on failure nothing has moved.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             std::chrono::system_clock::time_point when,
                                                             size_t keep = kKeptBackups);

// The backups of `path` that exist, newest first.
std::vector<std::filesystem::path> backups_of(const std::filesystem::path& path);

}  // namespace halvane::config_backup
