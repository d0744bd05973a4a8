// Network commands: file download with progress and SHA-256 check, local
// digest check, remote text fetches, reachability and the download speed test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"

namespace halvane::network {

// download_to_file: streams `url` into `dest_path` while hashing it.
Outcome download_to_file(const std::string& url, const std::string& dest_path,
                         const std::optional<std::string>& sha256, uint32_t step);

// verify_local_file_hash: {exists, hash_match, local_hash}.
Outcome verify_local_file_hash(const std::string& file_path, const std::string& expected_sha256);

enum class TextFetch { CdnManifest, PopupConfig };
Outcome fetch_text(TextFetch kind, const std::string& url);

Outcome check_url_reachable(const std::string& url);

struct SpeedTestResult {
    bool reachable = false;
    double speed_kbps = 0.0;
    uint64_t latency_ms = 0;
    OJson to_json() const;
};

SpeedTestResult test_network_speed(const std::string& url, uint64_t timeout_ms, uint64_t sample_bytes,
                                   const std::vector<std::string>& fallback_urls);

void register_commands(CommandTable& table);

}  // namespace halvane::network
