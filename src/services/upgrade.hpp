// Self-update: the update folder, the update download with its MD5 check and
// cancellation, the version comparison and the hand-off to the installer.
//
// Threads: any thread but the GTK main thread: download_update waits for the
// whole download (cancel_download ends it from another thread through the
// process-wide flag), install_update starts the installer and then exits the
// program (a sync command of the programs' lane); the version helpers are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/json.hpp"
#include "platform/context.hpp"
#include "services/upgrade_error.hpp"

namespace halvane::upgrade {

// The per-user update folder "korvex-update" in the private temporary
// folder, created when missing.
std::expected<std::string, UpgradeError> get_temp_dir(const Paths& paths);

// Downloads `url` into `save_path` (services/download.hpp: a part file
// beside it, renamed once the MD5 matches), emitting "update-progress";
// cancelled through the process-wide download flag. Answers `save_path`.
std::expected<std::string, UpgradeError> download_update(const Context& ctx, const std::string& url,
                                                         const std::string& save_path, const std::string& expected_md5);

// Removes the part files that interrupted update downloads left in the
// update folder (see services/download.hpp); answers how many. The program
// calls it at start.
size_t remove_stale_downloads(const Paths& paths);

// Payload of "update-progress".
struct UpdateProgressEvent {
    uint64_t downloaded = 0;
    uint64_t total = 0;
    uint32_t percent = 0;
    double speed_kbps = 0;

    static constexpr auto fields() {
        return std::tuple{field("downloaded", &UpdateProgressEvent::downloaded),
                          field("total", &UpdateProgressEvent::total), field("percent", &UpdateProgressEvent::percent),
                          field("speed_kbps", &UpdateProgressEvent::speed_kbps)};
    }
};

// Bytes received as a percentage of the announced total, truncated; 0
// without a total; not capped at 100.
uint32_t progress_percent(uint64_t downloaded, uint64_t total);

// Each "."-separated part as an unsigned number; anything that is not an
// optional "+" and decimal digits, or too large, reads as 0.
std::vector<uint64_t> parse_version_parts(std::string_view text);
// 1 when a is newer, -1 when older, 0 when equal.
int compare_versions(std::string_view a, std::string_view b);

// Quotes one argument for a Windows-style parameter text.
std::string quote_installer_arg(std::string_view arg);
// "/S /UPDATE", then "/ARGS" and the program's own arguments, quoted.
std::string installer_parameters(const std::vector<std::string>& own_arguments);

// How the hand-off reaches the system; the command uses the real one.
struct Handoff {
    std::vector<std::string> own_arguments;
    std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)> start;
    std::function<void()> exit;  // ends the process; never returns in the real hand-off
    static Handoff real();
};

// Starts the installer that the last successful download_update verified,
// after emitting "update-before-exit", then exits. Answers the error on
// failure; nullopt only when `handoff.exit` returned (tests).
std::optional<UpgradeError> install_update(const Context& ctx, const std::string& file_path, const Handoff& handoff);

}  // namespace halvane::upgrade
