// File helpers: whole-file reads with the system's error text, and atomic
// writes (temporary file in the same folder, fsync, rename) under one
// in-process lock per file.
//
// Threads: any thread; writers of one file inside this process take turns
// under its lock.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace halvane {

// "No such file or directory (os error 2)"
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

struct ReadError {
    int err = 0;  // errno; 0 for invalid UTF-8
    std::string text;
    bool not_found() const;
};

// Reads a whole file as bytes.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path);

// Reads a whole file and checks that it is valid UTF-8.
std::expected<std::string, ReadError> read_text_file(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view s);

// Replaces the invalid sequences of s with U+FFFD.
std::string to_lossy_utf8(std::string_view s);

// Writes the whole content atomically; the old file stays intact on any
// failure. Existing permission bits are kept; a new file gets `mode`. A
// symbolic link is written through to the file it names. Temporaries left by
// an interrupted earlier write of the same file are removed.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode = 0644);

// The in-process lock of one file path, for read-modify-write sequences.
std::mutex& file_lock(const std::filesystem::path& path);

// Queries that answer false on any error (nothing there, no permission, a
// loop of links). The first three follow links; entry_exists asks about the
// entry itself, so a link that leads nowhere exists.
inline bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}
inline bool is_directory_path(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}
inline bool is_regular_file_path(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}
inline bool entry_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace halvane
