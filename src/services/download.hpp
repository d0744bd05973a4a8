// Downloads to a file: the one way the program saves a download
// (`download_to_file`, the update download).
//
// The body is written to a part file beside the destination, named
// ".<name>.part-<8 hex digits>", and hashed on its way (SHA-256 or MD5).
// Once the body is complete the part file is flushed to the disk, its digest
// checked, and it is renamed to the destination, whose folder is flushed
// too: the destination is either absent, the old file, or the whole new one.
// A live part file is held under its lock; part files of this naming that no
// download holds (left by a program that was killed) are removed by the next
// download into the same folder and by `remove_stale_parts`.
//
// Threads: any thread. A download runs on its caller's thread (which
// receives) and two threads of its own (one writes, one hashes); downloads
// into one folder may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/sha256.hpp"
#include "platform/context.hpp"
#include "platform/http.hpp"

namespace halvane::download {

struct Progress {
    uint64_t received = 0;
    uint64_t total = 0;  // the announced length; 0 when none was
    double seconds = 0;  // since the response head arrived
};

struct Job {
    std::string url;
    std::filesystem::path dest;
    DigestKind digest = DigestKind::Sha256;
    // Lower- or upper-case hexadecimal; nullopt takes any content.
    std::optional<std::string> expected;
    // The client's limits and user agent.
    http::ClientOptions options;
    // Polled for each received chunk; set: the download ends as Cancelled.
    const std::atomic<bool>* cancel = nullptr;
    // At most every 100 ms on the context's clock, on the receiving thread.
    std::function<void(const Progress&)> on_progress;
};

struct Done {
    uint64_t bytes = 0;
    uint64_t total = 0;  // the announced length; 0 when none was
    double seconds = 0;  // since the response head arrived
    std::string digest;  // lower-case hexadecimal
};

enum class Failure {
    Client,   // no HTTP client could be made (text: the client's)
    Connect,  // no response (text: the transfer's)
    Status,   // a response other than 2xx (`status`)
    Body,     // the body broke off (text: the transfer's)
    Setup,    // the folder or the part file could not be made (`code`)
    Write,    // writing, flushing or renaming failed (`code`)
    Cancelled,
    Digest,  // the content is not the expected one (`actual`); nothing kept
};

struct Error {
    Failure kind = Failure::Write;
    std::string text;
    std::error_code code;
    long status = 0;
    std::string actual;
    uint64_t bytes = 0;  // received before the end
    uint64_t total = 0;
};

// Downloads `job.url` into `job.dest` as described above. On any failure the
// part file is gone and `job.dest` untouched.
std::expected<Done, Error> to_file(const Context& ctx, const Job& job);

// True for a file name of a part file: ".<name>.part-<8 hex digits>".
bool is_part_name(std::string_view filename);

// Removes the part files in `folder` (not below it) that no live download
// holds; answers how many were removed. A missing folder has none.
size_t remove_stale_parts(const std::filesystem::path& folder);

}  // namespace halvane::download
