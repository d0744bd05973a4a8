/*
 * Checks a local file against a digest, fetches remote text, probes an address and measures
 * download speed. Each request goes through a client built for it from the context, so time limits
 * and user agent are chosen per purpose. The speed test has two layers: test_network_speed walks
 * the primary and fall-back addresses and stops at the first positive speed, while measure makes
 * up to two attempts at one address. Its failures become page log lines and a result without
 * speed, whereas the other functions return theirs to the caller.
 */
#include "services/network.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/sha256.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"

namespace halvane::network {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Measured durations (rates, latencies) use the real monotonic clock; the
// schedules (retry pause, the test's budget) use the injectable one.
using Steady = std::chrono::steady_clock;

// Builds the object of named values sent beside a log line's message key; a name given twice keeps
// its last value.
Json params(std::initializer_list<std::pair<const char*, Json>> members) {
    Json o = Json::object();
    for (auto& [k, v] : members) o[k] = v;
    return o;
}

http::Request request(std::string method, const std::string& url, std::vector<http::Header> headers = {}) {
    http::Request r;
    r.method = std::move(method);
    r.url = url;
    r.headers = std::move(headers);
    return r;
}

}  // namespace

// A missing file and a wrong digest are both ordinary results, not errors; an error means that the
// path exists but could not be opened or read as a file.
Result<FileHashResult> verify_local_file_hash(const std::string& file_path, const std::string& expected_sha256) {
    auto absent = [] { return FileHashResult{false, false, std::nullopt}; };
    std::error_code ec;
    // A C string ends at the first NUL, so the system would look at a shortened path, that is, at
    // another file.
    if (file_path.find('\0') != std::string::npos) return absent();
    auto status = fs::status(file_path, ec);
    // A status that cannot be obtained, for instance below a folder without search permission,
    // also counts as absent.
    if (ec || !fs::exists(status)) return absent();
    // A folder can be opened for reading here, but it is no file to check.
    if (fs::is_directory(status))
        return fail(
            fmt::format("Failed to open file: {}", os_error_text(std::make_error_code(std::errc::is_a_directory))));
    auto file = platform::File::open_read(file_path);
    if (!file) return fail(fmt::format("Failed to open file: {}", os_error_text(file.error())));
    Sha256 digest;
    std::array<char, 65536> buffer;
    // Hashing in 64 KiB pieces keeps memory use constant whatever the file size; a read of zero
    // bytes is the end of the file.
    for (;;) {
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return fail(fmt::format("Failed to read file: {}", os_error_text(n.error())));
        if (*n == 0) break;
        digest.update(buffer.data(), *n);
    }
    std::string actual = digest.hex_digest();
    // The computed digest is returned on a mismatch too, so the caller can show what was found.
    return FileHashResult{true, digest_matches(expected_sha256, actual), actual};
}

Result<std::string> fetch_text(const Context& ctx, TextFetch kind, const std::string& url) {
    http::ClientOptions opts;
    opts.total_timeout = kind == TextFetch::CdnManifest ? 15s : 10s;
    opts.user_agent =
        std::string(kind == TextFetch::CdnManifest ? http::kMacChromeUserAgent : http::kWindowsChromeUserAgent);
    auto client = ctx.http_client(opts);
    if (!client) return fail(fmt::format("HTTP client error: {}", client.error()));
    auto resp = client->fetch(request("GET", url));
    if (!resp) {
        // NoResponse means that the exchange failed before any answer; the other kinds are
        // reported as a failure while reading one.
        if (resp.error().kind == http::ErrorKind::NoResponse)
            return fail(fmt::format("Request failed: {}", resp.error().text));
        return fail(fmt::format("Failed to read response: {}", resp.error().text));
    }
    if (!resp->head.success()) return fail(fmt::format("HTTP {}", http::status_text(resp->head.status)));
    return std::string(http::decode_text(resp->body, resp->head.header("content-type").value_or("")));
}

// Only a client that cannot be built is an error. A failed connection, a timeout or a non-success
// status all answer false.
Result<bool> check_url_reachable(const Context& ctx, const std::string& url) {
    http::ClientOptions opts;
    opts.total_timeout = 5s;
    opts.max_redirects = 5;
    auto client = ctx.http_client(opts);
    if (!client) return fail(client.error());
    // The headers settle the question, so the transfer stops there and no body callback is
    // supplied.
    auto head = client->stream(request("HEAD", url), [](const http::ResponseHead&) { return http::Next::Stop; }, {});
    return head.has_value() && head->success();
}

namespace {

// One URL's measurement: a result, or the client's error text when no
// client could be built.
std::expected<SpeedTestResult, std::string> measure(const Context& ctx, const std::string& url, uint64_t timeout_ms,
                                                    uint64_t sample_bytes) {
    // Far beyond any real wait, and safe from overflow in the deadline sums.
    constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;
    // Both ends of an HTTP byte range are inclusive, hence the minus one: a sample of 1024 bytes
    // asks for "bytes=0-1023". A size of 0 would wrap around in unsigned arithmetic, so it asks
    // for the first byte instead.
    const std::string range = fmt::format("bytes=0-{}", sample_bytes == 0 ? 0 : sample_bytes - 1);

    // A transport failure or an empty body leads to the second attempt; any non-success status or
    // measured speed returns at once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) {
            emit_deploy_log(*ctx.events, fmt::format("[测速] 第{}次重试...", attempt), "network.speed_test_retry",
                            params({{"attempt", attempt}}));
            ctx.clock->sleep_for(500ms);
        }
        http::ClientOptions opts;
        opts.connect_timeout = 10s;
        // The limit is applied before the signed cast: 5000 stays five seconds, while the largest
        // uint64_t becomes 2^40 ms instead of a negative duration.
        opts.total_timeout = std::chrono::milliseconds(static_cast<int64_t>(std::min(timeout_ms, kMaxTimeoutMs)));
        opts.user_agent = std::string(http::kMacChromeUserAgent);
        auto client = ctx.http_client(opts);
        // A client that cannot be built ends this address without a retry; the caller logs the
        // text and goes on to the next one.
        if (!client) return std::unexpected(client.error());

        const auto started = Steady::now();
        // Set when the headers arrive, so that connecting and waiting for the server do not lower
        // the measured rate. It stays unset for a non-success status, which returns before it is
        // used.
        Steady::time_point body_start{};
        uint64_t latency_ms = 0;
        uint64_t bytes = 0;
        auto head = client->stream(
            request("GET", url, {{"Accept", "*/*"}, {"Accept-Encoding", "identity"}, {"Range", range}}),
            [&](const http::ResponseHead& h) {
                // Latency runs from sending the request to receiving the response headers, so it
                // includes connection set-up.
                latency_ms = static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started).count());
                uint64_t length = h.content_length.value_or(0);
                emit_deploy_log(
                    *ctx.events,
                    fmt::format("[测速] HTTP {} | Content-Length: {} | 延迟: {}ms", h.status, length, latency_ms),
                    "network.speed_test_http_response",
                    params({{"content_length", length}, {"latency", latency_ms}, {"status", h.status}}));
                // The body of an error answer says nothing about download speed, so it is not
                // read.
                if (!h.success()) return http::Next::Stop;
                body_start = Steady::now();
                return http::Next::Read;
            },
            [&](std::string_view chunk) {
                // Only the amount matters: the bytes themselves are not kept.
                bytes += chunk.size();
                return true;
            });

        if (!head) {
            const auto& err = head.error();
            if (err.kind == http::ErrorKind::NoResponse) {
                emit_deploy_log(*ctx.events, fmt::format("[测速] attempt {} 连接失败: {}", attempt, err.text),
                                "network.speed_test_connect_failed",
                                params({{"attempt", attempt}, {"error", err.text}}));
            } else {
                emit_deploy_log(*ctx.events, fmt::format("[测速] attempt {} 读取body失败: {}", attempt, err.text),
                                "network.speed_test_body_failed", params({{"attempt", attempt}, {"error", err.text}}));
            }
            // After the second failure the loop ends and the default, unreachable result is
            // returned.
            continue;
        }
        // An error status still proves that the server answers: reachable, with its latency but
        // speed 0, which makes the caller try the next address.
        if (!head->success()) return SpeedTestResult{true, 0.0, latency_ms};

        double download_secs = seconds_since(body_start);
        double total_secs = seconds_since(started);
        emit_deploy_log(
            *ctx.events,
            fmt::format("[测速] 下载 {} bytes 耗时 {:.3f}s (纯下载), 总耗时 {:.3f}s", bytes, download_secs, total_secs),
            "network.speed_test_download_stats",
            params({{"bytes", bytes},
                    {"download_time", fmt::format("{:.3f}", download_secs)},
                    {"total_time", fmt::format("{:.3f}", total_secs)}}));
        if (bytes == 0) continue;
        // A body that arrives in under 10 ms gives a meaningless rate, so the whole request time
        // is used instead. For 51200 bytes (50 KB) with 0.002 s of body time and 0.25 s in total,
        // the answer is 200 KB/s rather than 25000.
        double divisor = download_secs >= 0.01 ? download_secs : seconds_since(started);
        // Units are binary: 1048576 bytes in 2 s give 512 KB/s, logged as 0.50 MB/s.
        double kbps = divisor > 0 ? static_cast<double>(bytes) * (1.0 / 1024.0) / divisor : 0.0;
        double mbps = kbps * (1.0 / 1024.0);
        emit_deploy_log(
            *ctx.events, fmt::format("[测速] 计算速度: {:.1f} KB/s ({:.2f} MB/s)", kbps, mbps),
            "network.speed_test_speed_calc",
            params({{"speed_kbps", fmt::format("{:.1f}", kbps)}, {"speed_mbps", fmt::format("{:.2f}", mbps)}}));
        return SpeedTestResult{true, kbps, latency_ms};
    }
    return SpeedTestResult{};
}

}  // namespace

// Returns the first result with a positive speed, else the last reachable one, else the default
// unreachable result.
SpeedTestResult test_network_speed(const Context& ctx, const std::string& url, uint64_t timeout_ms,
                                   uint64_t sample_bytes, const std::vector<std::string>& fallback_urls) {
    // A bounded run: at most kMaxSpeedTestFallbacks fall-backs are tried, and
    // none is started once kSpeedTestBudget has passed.
    std::vector<std::string> urls{url};
    // Clamping to the list's own size keeps the end iterator valid when fewer fall-backs are given
    // than the limit.
    urls.insert(
        urls.end(), fallback_urls.begin(),
        fallback_urls.begin() + static_cast<std::ptrdiff_t>(std::min(fallback_urls.size(), kMaxSpeedTestFallbacks)));
    const auto started = ctx.clock->now();
    SpeedTestResult kept;
    for (size_t i = 0; i < urls.size(); ++i) {
        // The primary address is exempt from the budget. The check comes only between addresses,
        // so a measurement begun at 119 s still runs to its end.
        if (i > 0 && ctx.clock->now() - started >= kSpeedTestBudget) break;
        const char* label = i == 0 ? "Primary URL" : "Fallback URL";
        emit_deploy_log(*ctx.events, fmt::format("[测速] {} #{}: {}", label, i + 1, urls[i]), "network.speed_test_url",
                        params({{"index", i + 1}, {"label", label}, {"url", urls[i]}}));
        auto r = measure(ctx, urls[i], timeout_ms, sample_bytes);
        if (!r) {
            emit_deploy_log(*ctx.events, fmt::format("[测速] 错误: {}", r.error()), "network.speed_test_error",
                            params({{"error", r.error()}}));
            continue;
        }
        emit_deploy_log(*ctx.events,
                        fmt::format("[测速] 结果: reachable={}, speed={:.1f} KB/s, latency={}ms", r->reachable,
                                    r->speed_kbps, r->latency_ms),
                        "network.speed_test_result",
                        params({{"latency", r->latency_ms},
                                {"reachable", r->reachable},
                                {"speed", fmt::format("{:.1f}", r->speed_kbps)}}));
        if (r->speed_kbps > 0) return *r;
        // Only results with speed 0 get here; a later reachable address replaces an earlier one,
        // and an unreachable one leaves it alone.
        if (r->reachable) kept = *r;
    }
    return kept;
}

}  // namespace halvane::network
