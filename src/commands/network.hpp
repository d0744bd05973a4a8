// Network commands: file download with progress and SHA-256 check, local
// digest check, remote text fetches, reachability and the download speed test.
#pragma once

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "platform/context.hpp"

namespace halvane::network {

struct DownloadResult {
    bool success = true;
    std::string path;
    bool verified = true;
    static constexpr auto fields() {
        return std::tuple{field("success", &DownloadResult::success), field("path", &DownloadResult::path),
                          field("verified", &DownloadResult::verified)};
    }
};

// download_to_file: streams `url` into `dest_path` while hashing it.
Result<DownloadResult> download_to_file(const Context& ctx, const std::string& url, const std::string& dest_path,
                                        const std::optional<std::string>& sha256, uint32_t step);

struct FileHashResult {
    bool exists = false;
    bool hash_match = false;
    std::optional<std::string> local_hash;
    static constexpr auto fields() {
        return std::tuple{field("exists", &FileHashResult::exists), field("hash_match", &FileHashResult::hash_match),
                          field("local_hash", &FileHashResult::local_hash)};
    }
};

// verify_local_file_hash: whether the file exists and matches the digest.
Result<FileHashResult> verify_local_file_hash(const std::string& file_path, const std::string& expected_sha256);

enum class TextFetch { CdnManifest, PopupConfig };
Result<std::string> fetch_text(const Context& ctx, TextFetch kind, const std::string& url);

Result<bool> check_url_reachable(const Context& ctx, const std::string& url);

struct SpeedTestResult {
    bool reachable = false;
    double speed_kbps = 0.0;
    uint64_t latency_ms = 0;
    static constexpr auto fields() {
        return std::tuple{field("reachable", &SpeedTestResult::reachable),
                          field("speed_kbps", &SpeedTestResult::speed_kbps),
                          field("latency_ms", &SpeedTestResult::latency_ms)};
    }
};

// The most fall-back addresses one speed test tries, and the time after which
// it starts no further one.
inline constexpr size_t kMaxSpeedTestFallbacks = 8;
inline constexpr std::chrono::seconds kSpeedTestBudget{120};
SpeedTestResult test_network_speed(const Context& ctx, const std::string& url, uint64_t timeout_ms,
                                   uint64_t sample_bytes, const std::vector<std::string>& fallback_urls);

void register_commands(CommandTable& table);

}  // namespace halvane::network
