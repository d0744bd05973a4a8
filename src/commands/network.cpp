/*
 * Downloads a file with progress events and an optional SHA-256 check, and registers this and the
 * other network commands. download_to_file fills in a job, lets the download service run it,
 * reports progress from the job's callback and turns each kind of failure into an error for the
 * page. The remaining commands just unpack their arguments and hand them to functions whose rules
 * are kept elsewhere.
 */
#include "commands/network.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/events.hpp"
#include "platform/fileio.hpp"
#include "platform/http.hpp"
#include "services/download.hpp"
#include "services/network.hpp"

namespace halvane::network {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts from an object, so an empty list gives {} and not null. When a key comes twice, the later
// value wins.
Json params(std::initializer_list<std::pair<const char*, Json>> members) {
    Json o = Json::object();
    for (auto& [k, v] : members) o[k] = v;
    return o;
}

}  // namespace

Result<DownloadResult> download_to_file(const Context& ctx, const std::string& url, const std::string& dest_path,
                                        const std::optional<std::string>& sha256, uint32_t step) {
    emit_deploy_log(*ctx.events, fmt::format("开始下载: {}", url), "network.download_starting", params({{"url", url}}));

    download::Job job;
    job.url = url;
    job.dest = dest_path;
    job.expected = sha256;
    job.options.total_timeout = 600s;
    job.options.user_agent = std::string(http::kMacChromeUserAgent);
    // The callback refers to `ctx` and `step` of this call, so it must not run after this function
    // has returned.
    job.on_progress = [&](const download::Progress& p) {
        // KiB per second: 5,242,880 bytes in 2 s give 2560. At zero seconds the speed is reported
        // as 0 to avoid dividing by zero.
        double kbps = p.seconds > 0 ? static_cast<double>(p.received) * (1.0 / 1024.0) / p.seconds : 0.0;
        // 25 of 200 bytes give 12.5. A total of 0 cannot be divided by and shows as 0 percent for
        // as long as it stays so.
        double percent = p.total != 0 ? static_cast<double>(p.received) / static_cast<double>(p.total) * 100.0 : 0.0;
        emit_deploy_progress(*ctx.events, DeployProgressEvent{step, percent, kbps});
    };
    auto done = download::to_file(ctx, job);
    if (!done) {
        const auto& e = done.error();
        // Each kind returns, so the code below the switch runs only after a success. Setup and
        // Write carry a system error code that is turned into text here, while Client, Connect and
        // Body bring their own text. Cancelled and Digest get error codes of their own, which lets
        // a caller tell them from the rest.
        switch (e.kind) {
            case download::Failure::Client:
                return fail(e.text);
            case download::Failure::Connect:
                return fail(fmt::format("Connection failed: {}", e.text));
            case download::Failure::Status:
                return fail(fmt::format("HTTP error: {}", http::status_text(e.status)));
            case download::Failure::Body:
                return fail(e.text);
            case download::Failure::Setup:
            case download::Failure::Write:
                return fail(os_error_text(e.code));
            case download::Failure::Cancelled:
                return fail("cancelled", ErrorCode::Cancelled);
            case download::Failure::Digest: {
                // Dereferences `sha256`, so this kind of failure may be reported only for a job
                // that was given a digest.
                std::string text = fmt::format("SHA256 校验失败 ❌ 期望: {} 实际: {}", *sha256, e.actual);
                emit_deploy_log(*ctx.events, text, "network.sha256_fail",
                                params({{"actual", e.actual}, {"expected", *sha256}}));
                std::error_code ec;
                // Keeps a file with the wrong content from staying at the destination. With `ec`,
                // a removal that fails throws nothing, and the digest error is still the one
                // returned.
                fs::remove(dest_path, ec);
                return fail(text, ErrorCode::Digest);
            }
        }
    }
    // A mismatch has already returned above, so no comparison is repeated here.
    if (sha256) emit_deploy_log(*ctx.events, "SHA256 校验通过 ✅", "network.sha256_pass");

    // Dividing by 1024 twice gives MiB: 10,485,760 bytes are 10.0, and over 4 s the average is
    // 2.50.
    double size_mb = static_cast<double>(done->bytes) * (1.0 / 1024.0) * (1.0 / 1024.0);
    double avg = done->seconds > 0 ? size_mb / done->seconds : 0.0;
    emit_deploy_log(*ctx.events, fmt::format("文件已保存: {} ({:.1f} MB, 平均 {:.2f} MB/s)", dest_path, size_mb, avg),
                    "network.download_saved",
                    params({{"avg_speed", fmt::format("{:.2f}", avg)},
                            {"path", dest_path},
                            {"size_mb", fmt::format("{:.1f}", size_mb)}}));

    return DownloadResult{true, dest_path, true};
}

namespace {
struct DownloadArgs {
    std::string url;
    std::string dest_path;
    std::optional<std::string> sha256;
    // Copied into the progress events and nothing else; it does not affect the download.
    uint32_t step = 0;
    // The quoted names are what callers send. A member can be renamed freely, but changing
    // "destPath" would break them.
    static constexpr auto fields() {
        return std::tuple{field("url", &DownloadArgs::url), field("destPath", &DownloadArgs::dest_path),
                          field("sha256", &DownloadArgs::sha256), field("step", &DownloadArgs::step)};
    }
};
struct VerifyHashArgs {
    std::string file_path;
    std::string expected_sha256;
    static constexpr auto fields() {
        return std::tuple{field("filePath", &VerifyHashArgs::file_path),
                          field("expectedSha256", &VerifyHashArgs::expected_sha256)};
    }
};
struct SpeedTestArgs {
    std::string url;
    uint64_t timeout_ms = 0;
    uint64_t sample_bytes = 0;
    std::optional<std::vector<std::string>> fallback_urls;
    static constexpr auto fields() {
        return std::tuple{field("url", &SpeedTestArgs::url), field("timeoutMs", &SpeedTestArgs::timeout_ms),
                          field("sampleBytes", &SpeedTestArgs::sample_bytes),
                          field("fallbackUrls", &SpeedTestArgs::fallback_urls)};
    }
};
struct UrlArgs {
    std::string url;
    static constexpr auto fields() { return std::tuple{field("url", &UrlArgs::url)}; }
};
}  // namespace

void register_commands(CommandTable& table) {
    table.add("download_to_file", Mode::Async, [](const Context& ctx, const DownloadArgs& a) -> Result<DownloadResult> {
        return download_to_file(ctx, a.url, a.dest_path, a.sha256, a.step);
    });
    table.add("verify_local_file_hash", Mode::Async, [](const VerifyHashArgs& a) -> Result<FileHashResult> {
        return verify_local_file_hash(a.file_path, a.expected_sha256);
    });
    table.add("test_network_speed", Mode::Async,
              [](const Context& ctx, const SpeedTestArgs& a) -> Result<SpeedTestResult> {
                  // An omitted fallback list becomes an empty one, so both act alike.
                  return test_network_speed(ctx, a.url, a.timeout_ms, a.sample_bytes,
                                            a.fallback_urls.value_or(std::vector<std::string>{}));
              });
    table.add("check_url_reachable", Mode::Async,
              [](const Context& ctx, const UrlArgs& a) { return check_url_reachable(ctx, a.url); });
    // This command and the next share fetch_text and differ only in the TextFetch value they pass.
    table.add("fetch_cdn_manifest", Mode::Async,
              [](const Context& ctx, const UrlArgs& a) { return fetch_text(ctx, TextFetch::CdnManifest, a.url); });
    table.add("fetch_popup_config", Mode::Async,
              [](const Context& ctx, const UrlArgs& a) { return fetch_text(ctx, TextFetch::PopupConfig, a.url); });
}

}  // namespace halvane::network
