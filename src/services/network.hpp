// Small network and file checks behind the network commands: a local file's
// SHA-256 against an expected digest, remote text fetches, reachability and
// the download speed test.
//
// Threads: any thread but the GTK main thread: each call waits for its file
// or its requests (within the limits named below); the speed test also
// sleeps on the context's clock between attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "platform/context.hpp"

namespace halvane::network {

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

}  // namespace halvane::network
