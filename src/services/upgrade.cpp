/*
 * Fetches an update package, checks its MD5 and hands the program over to it. get_temp_dir
 * supplies the folder to save in; download_update runs the transfer and, once it succeeds, has the
 * file's canonical path and digest recorded in g_verified, which g_verified_mu guards.
 * install_update compares the requested file with that record, hashes it again, and only then
 * starts it and exits. The record is therefore the one link between the two commands, and a
 * download has to come first. Version comparison and parameter quoting share no state with them.
 */
#include "services/upgrade.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/flags.hpp"
#include "core/logging.hpp"
#include "core/sha256.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"
#include "services/download.hpp"

namespace halvane::upgrade {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

auto& logger() {
    return log::get("korvex_app_lib::commands::upgrade");
}

using Steady = std::chrono::steady_clock;

// The MD5 of a whole file, or nullopt when it cannot be read.
std::optional<std::string> file_md5(const fs::path& path) {
    // Reads in blocks of 64 KiB, so the package is never held in memory whole. A read of 0 bytes
    // is the end of the file; a read error drops the partial digest.
    auto file = platform::File::open_read(path);
    if (!file) return std::nullopt;
    Hasher md5(DigestKind::Md5);
    std::string buf(1 << 16, '\0');
    for (;;) {
        auto n = file->read(buf.data(), buf.size());
        if (!n) return std::nullopt;
        if (*n == 0) break;
        md5.update(buf.data(), *n);
    }
    return md5.hex_digest();
}

// Only names the folder, without creating it. Saving, stale-part removal and the check in
// remember_verified all depend on this one path.
fs::path update_dir_path(const Paths& paths) {
    return platform::private_temp_dir(paths) / "korvex-update";
}

// The last download that passed its digest check inside the update folder:
// the only file install_update will start.
struct Verified {
    fs::path path;  // canonical
    std::string md5;
};
// The record lives in memory and starts empty, so a package fetched by an earlier run is refused
// until it is downloaded again.
std::mutex g_verified_mu;
std::optional<Verified> g_verified;

// Compares path text without touching the disk, so both sides must already be canonical. With dir
// /t/u, the file /t/u/a gives "a" and passes; /t/x gives "../x" and the folder itself gives ".",
// which both fail.
bool inside(const fs::path& file, const fs::path& dir) {
    auto rel = file.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Leaves the previous record in place when a path cannot be resolved or the file lies outside the
// update folder. The download still counts as successful then, but install_update will refuse that
// file.
void remember_verified(const Paths& paths, const fs::path& saved, const std::string& md5) {
    std::error_code ec;
    fs::path file = fs::canonical(saved, ec);
    if (ec) return;
    fs::path dir = fs::canonical(update_dir_path(paths), ec);
    if (ec || !inside(file, dir)) return;
    std::lock_guard lock(g_verified_mu);
    g_verified = Verified{file, md5};
}

}  // namespace

std::expected<std::string, UpgradeError> get_temp_dir(const Paths& paths) {
    fs::path dir = update_dir_path(paths);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // An already existing folder is no error here; only a real failure to create it sets ec.
    if (ec) return std::unexpected(UpgradeError::io_text(os_error_text(ec)));
    std::string text = dir.string();
    if (!is_valid_utf8(text)) return std::unexpected(UpgradeError::other("Invalid temp directory path"));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

uint32_t progress_percent(uint64_t downloaded, uint64_t total) {
    // A total of 0 means no known size, and dividing by it must be avoided. Otherwise 1 of 3 bytes
    // gives 33.
    if (total == 0) return 0;
    double p = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    // Converting a double beyond the range of uint32_t is undefined behaviour, so such values are
    // clamped before the cast.
    if (p >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(p);
}

std::expected<std::string, UpgradeError> download_update(const Context& ctx, const std::string& url,
                                                         const std::string& save_path,
                                                         const std::string& expected_md5) {
    // The flag is process-wide and stays set after a cancellation; without this reset the next
    // download would see the old request. It must be cleared before the job starts.
    flags::download_cancelled.store(false);

    download::Job job;
    job.url = url;
    job.dest = save_path;
    job.digest = DigestKind::Md5;
    job.expected = expected_md5;
    job.options.total_timeout = 600s;
    job.options.user_agent = std::string(http::kMacChromeUserAgent);
    job.cancel = &flags::download_cancelled;
    job.on_progress = [&](const download::Progress& p) {
        // Kilobytes of 1024 bytes per second: 2097152 bytes in 4 seconds give 512. Zero elapsed
        // seconds report 0 instead of dividing by zero.
        double kbps = p.seconds > 0 ? static_cast<double>(p.received) / 1024.0 / p.seconds : 0.0;
        emit_event(*ctx.events, "update-progress",
                   UpdateProgressEvent{p.received, p.total, progress_percent(p.received, p.total), kbps});
    };
    auto done = download::to_file(ctx, job);
    if (!done) {
        const auto& e = done.error();
        // Each case returns. A new failure kind needs its own return as well, because control
        // leaving the switch goes on to read `done` as a success.
        switch (e.kind) {
            case download::Failure::Client:
                return std::unexpected(UpgradeError::network(fmt::format("Failed to create HTTP client: {}", e.text)));
            case download::Failure::Connect:
                return std::unexpected(UpgradeError::network(fmt::format("Connection failed: {}", e.text)));
            case download::Failure::Status:
                return std::unexpected(
                    UpgradeError::network(fmt::format("HTTP 错误: {}", http::status_text(e.status))));
            case download::Failure::Body:
                return std::unexpected(UpgradeError::network(fmt::format("Download interrupted: {}", e.text)));
            case download::Failure::Setup:
            case download::Failure::Write:
                return std::unexpected(UpgradeError::io(e.code.value()));
            case download::Failure::Cancelled:
                return std::unexpected(UpgradeError::cancelled());
            case download::Failure::Digest:
                // The transfer itself ended, so progress is closed at 100 before the mismatch is
                // reported.
                emit_event(*ctx.events, "update-progress", UpdateProgressEvent{e.bytes, e.total, 100, 0.0});
                return std::unexpected(UpgradeError::md5_mismatch(expected_md5, e.actual));
        }
    }
    emit_event(*ctx.events, "update-progress", UpdateProgressEvent{done->bytes, done->total, 100, 0.0});
    // Runs only after to_file has succeeded. It stores the digest that the download reports, which
    // install_update later compares with a fresh hash.
    remember_verified(ctx.paths, save_path, done->digest);
    return save_path;
}

size_t remove_stale_downloads(const Paths& paths) {
    return download::remove_stale_parts(update_dir_path(paths));
}

// Always yields at least one part: "" gives {0} and "1." gives {1, 0}. One bad character voids its
// whole part, so "1.+2.3b" gives {1, 2, 0}, not a 3 at the end.
std::vector<uint64_t> parse_version_parts(std::string_view text) {
    std::vector<uint64_t> parts;
    for (;;) {
        size_t dot = text.find('.');
        std::string_view p = text.substr(0, dot);
        if (!p.empty() && p.front() == '+') p.remove_prefix(1);
        uint64_t v = 0;
        bool ok = !p.empty();
        for (char c : p) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            auto d = static_cast<uint64_t>(c - '0');
            // Tests before multiplying whether v * 10 + d would still fit, since unsigned overflow
            // would wrap silently into a small, wrong version number.
            if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + d;
        }
        parts.push_back(ok ? v : 0);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

// Parts compare as numbers from the left, and the first difference decides: "1.10" is newer than
// "1.9". The shorter list is padded with zeros, so "1.2" equals "1.2.0".
int compare_versions(std::string_view a, std::string_view b) {
    auto pa = parse_version_parts(a);
    auto pb = parse_version_parts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        uint64_t x = i < pa.size() ? pa[i] : 0;
        uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

std::string quote_installer_arg(std::string_view arg) {
    // An empty argument needs quotes to exist at all. A slash forces them too, so an own argument
    // /x goes out as "/x", unlike the bare switches written by installer_parameters.
    bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap) out.push_back('"');
    // Counts the backslashes directly before the current position. They are literal unless a quote
    // follows, where each must be doubled.
    size_t run = 0;
    for (char c : arg) {
        if (c == '\\') {
            out.push_back('\\');
            ++run;
        } else if (c == '"') {
            // The run is already in `out` once; appending it again doubles it, then the quote is
            // escaped. The text a\"b becomes a\\\"b.
            out.append(run, '\\');
            out += "\\\"";
            run = 0;
        } else {
            out.push_back(c);
            run = 0;
        }
    }
    if (wrap) {
        out.append(run, '\\');
        out.push_back('"');
    }
    return out;
}

// The arguments "a b" and "c" give /S /UPDATE /ARGS "a b" c. A new switch belongs before /ARGS, as
// what follows it are the program's own arguments.
std::string installer_parameters(const std::vector<std::string>& own_arguments) {
    std::string out = "/S /UPDATE";
    if (own_arguments.empty()) return out;
    out += " /ARGS";
    for (const auto& a : own_arguments) {
        out.push_back(' ');
        out += quote_installer_arg(a);
    }
    return out;
}

Handoff Handoff::real() {
    Handoff h;
    h.own_arguments = platform::program_arguments();
    h.start = [](const fs::path& file, std::string_view params) { return platform::start_installer(file, params); };
    h.exit = [] { platform::exit_process_now(0); };
    return h;
}

std::optional<UpgradeError> install_update(const Context& ctx, const std::string& file_path, const Handoff& handoff) {
    std::error_code st_ec;
    fs::file_status st;
    // The system call would stop at a NUL and look at a shorter path, so such a text is answered
    // as missing without asking for its status.
    if (file_path.find('\0') == std::string::npos) st = fs::status(file_path, st_ec);
    if (file_path.find('\0') != std::string::npos || st_ec || !fs::exists(st))
        return UpgradeError::package_missing(file_path);

    // Only the file that the last download verified is ever started, and only
    // while its content is still what was verified.
    std::optional<Verified> verified;
    {
        // Copied under the lock, so hashing a large file does not hold up a download that wants to
        // store its record.
        std::lock_guard lock(g_verified_mu);
        verified = g_verified;
    }
    std::error_code ec;
    // The record holds a canonical path, so links and relative spellings are resolved before
    // comparing. This resolved path, not the caller's text, is what gets started.
    fs::path file = fs::canonical(file_path, ec);
    bool trusted = !ec && fs::is_regular_file(st) && verified && verified->path == file;
    if (trusted) {
        auto md5 = file_md5(file);
        trusted = md5 && *md5 == verified->md5;
    }
    if (!trusted) {
        logger().warn("[upgrade] 拒绝启动未经校验的安装包: {}", file_path);
        return UpgradeError::other(fmt::format("安装包未通过校验，已拒绝启动: {}", file_path));
    }

    // Has to go out before the hand-off, since the real exit ends the process. Listeners hear it
    // even when the start then fails.
    emit_event(*ctx.events, "update-before-exit", OJson(nullptr));
    std::string params = installer_parameters(handoff.own_arguments);
    logger().info("[upgrade] 启动安装程序: {} {}", file.string(), params);
    if (auto started = handoff.start(file, params); !started) {
        logger().error("[upgrade] 启动安装程序失败: {}", started.error());
        return UpgradeError::other(fmt::format("启动安装程序失败: {}", started.error()));
    }
    handoff.exit();
    return std::nullopt;
}

}  // namespace halvane::upgrade
