/*
 * Renames a path to a stamped name beside itself and prunes older backups of the same path. The
 * file names are the only record: backups_of scans the parent folder, stamp_of recovers stamp and
 * counter from each name, and move_aside uses that order both to choose the next counter and to
 * decide which backups to drop.
 */
#include "services/config_backup.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "platform/fileio.hpp"
#include "platform/safe_remove.hpp"
#include "platform/staging.hpp"

namespace halvane::config_backup {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::cleanup");
}

constexpr std::string_view kMark = ".backup-";

// The date stamp and the same-second counter of a backup's name; nothing
// when the name is not one of ours for `base`.
std::optional<std::pair<std::string, unsigned>> stamp_of(const std::string& name, const std::string& base) {
    // The mark must follow the base name directly, so backups of ".korvexrc" are not taken for
    // those of ".korvex".
    std::string prefix = base + std::string(kMark);
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    // YYYYMMDD-HHMMSS, then nothing or "-<n>".
    if (rest.size() < 15 || rest[8] != '-') return std::nullopt;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
    // A name without a counter counts as 1, which places it below "-2" of the same second.
    unsigned n = 1;
    std::string_view tail = rest.substr(15);
    if (!tail.empty()) {
        if (tail.size() < 2 || tail[0] != '-') return std::nullopt;
        // The whole tail must be a number that fits, and at least 2. "-2x", "-1" and an
        // overflowing number mark a foreign file, which pruning must leave alone.
        auto [end, ec] = std::from_chars(tail.data() + 1, tail.data() + tail.size(), n);
        if (ec != std::errc() || end != tail.data() + tail.size() || n < 2) return std::nullopt;
    }
    return std::make_pair(std::string(rest.substr(0, 15)), n);
}

std::expected<void, std::string> remove_entry(const fs::path& p) {
    std::error_code ec;
    // The entry itself is examined, so a link to a folder is unlinked and the folder behind it
    // stays.
    auto st = fs::symlink_status(p, ec);
    if (fs::is_directory(st)) return platform::remove_tree(p);
    fs::remove(p, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
}

}  // namespace

std::vector<fs::path> backups_of(const fs::path& path) {
    const std::string base = path.filename().string();
    std::vector<std::tuple<std::string, unsigned, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (auto stamp = stamp_of(it->path().filename().string(), base))
            found.emplace_back(stamp->first, stamp->second, it->path());
    // Stamps have a fixed width, so comparing them as text orders them by date. The counter is
    // compared as a number, which puts 10 above 9.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(std::move(std::get<2>(f)));
    return out;
}

std::expected<fs::path, std::string> move_aside(const fs::path& path, std::chrono::system_clock::time_point when,
                                                size_t keep) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    const std::string stamp = fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string base = path.filename().string() + std::string(kMark) + stamp;
    // After the newest backup of the same second, never in a gap that an
    // older one left: the new backup must sort first.
    unsigned first = 1;
    // With "-2" left and the unnumbered name already pruned, this gives 3.
    for (const auto& b : backups_of(path))
        if (auto s = stamp_of(b.filename().string(), path.filename().string()); s && s->first == stamp)
            first = std::max(first, s->second + 1);
    fs::path backup;
    // The rename itself detects a taken name, so nothing is overwritten if another process creates
    // it first. Only that error moves on to the next number, up to a fixed limit; others return at
    // once.
    for (unsigned n = first;; ++n) {
        backup = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
        auto moved = platform::rename_no_replace(path, backup);
        if (moved) break;
        if (moved.error() != std::errc::file_exists || n >= first + 1000)
            return std::unexpected(os_error_text(moved.error()));
    }
    auto all = backups_of(path);
    // With keep at 3 and five backups, indexes 3 and 4 go. The backup just made is spared even if
    // it sorts late, as after the clock was set back. Failures are only logged, since the move has
    // succeeded.
    for (size_t i = keep; i < all.size(); ++i) {
        if (all[i] == backup) continue;
        if (auto r = remove_entry(all[i]); !r)
            logger().warn("[cleanup] 删除旧的配置备份失败 {}: {}", to_lossy_utf8(all[i].string()), r.error());
    }
    return backup;
}

}  // namespace halvane::config_backup
