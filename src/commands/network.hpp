// Network commands: file download with progress and SHA-256 check, local
// digest check, remote text fetches, reachability and the download speed test
// (the work: services/download.hpp and services/network.hpp).
//
// Threads: register_commands while the table is built, before calls run;
// every command is async (the worker pool); download_to_file runs on its
// caller's thread and waits for the whole download.
#pragma once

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

void register_commands(CommandTable& table);

}  // namespace halvane::network
