/*
 * Downloads a script, stores it in a temporary file, runs it and turns its exit into a result. The
 * PowerShell route downloads through the application's HTTP client, the shell route through a curl
 * process, and both check the address before fetching. Both then meet in handle_output, which
 * passes on the captured output and decides between success and failure. The temporary file is
 * tied to a guard object in the route's own scope, so it exists for the whole run and goes away on
 * every return after that.
 */
#include "services/install_script.hpp"

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "platform/powershell.hpp"
#include "platform/process.hpp"
#include "platform/staging.hpp"
#include "services/korvex_sdk/runner.hpp"

namespace halvane::cli {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The setting holds a base address; script_url adds the script's file name to it.
constexpr const char* kEndpointSetting = "KORVEX_INSTALL_SCRIPT_URL";

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::cli");
}

// Bases ending in "v1" and in "v1/" both lead to "v1/install.sh".
std::string script_url(const std::string& base, const char* file) {
    return base + (base.ends_with('/') ? "" : "/") + file;
}

// The host part of an http(s) address (without port or brackets).
std::string host_of(std::string_view url) {
    // Takes `u@[::1]:80/x` after the scheme down to `u@[::1]:80`, then `[::1]:80`, then `::1`. The
    // path must be cut off before the search for '@': with `a/@localhost` the host is `a`, but the
    // other order would answer `localhost` and pass the loopback test.
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
    return std::string(rest.substr(0, rest.find(':')));
}

// Code that is about to run is only taken over a verified TLS connection;
// plain http is accepted from the loopback address alone (local mirrors,
// tests).
std::optional<std::string> refuse_insecure(const std::string& url) {
    // The sense is inverted: nullopt means accepted, a text is the reason for refusal. The
    // comparison is case-sensitive, so a scheme in capitals is refused.
    if (url.starts_with("https://")) return std::nullopt;
    if (url.starts_with("http://") && http::is_loopback_host(host_of(url))) return std::nullopt;
    return "install script endpoint must use https";
}

// A new, uniquely named file in the private temporary folder (mode 0600)
// holding the content; answers its path.
std::expected<fs::path, std::string> write_temp_script(const Paths& paths, std::string_view content,
                                                       const char* suffix) {
    auto file = platform::write_unique_file(platform::private_temp_dir(paths), "korvex_install", suffix, content);
    if (!file) return std::unexpected(file.error().text);
    return *file;
}

// Deletes the file when it goes out of scope, ignoring errors. It must be a named local that
// outlives the script's run; a copy would delete the file early.
struct TempScript {
    fs::path path;
    ~TempScript() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// The streams were captured separately, so all of stdout goes out before stderr, whatever order
// the script wrote them in. The failure text is taken from stderr alone.
Result<bool> handle_output(const Context& ctx, const platform::ProcessResult& r) {
    std::string out = to_lossy_utf8(r.out);
    std::string err = to_lossy_utf8(r.err);
    for (const auto* text : {&out, &err})
        for (const auto& line : korvex_sdk::split_output_lines(*text))
            if (!trim_ascii(line).empty()) korvex_sdk::emit_cli_output_line(ctx, line);
    if (!r.success()) {
        std::string e = korvex_sdk::strip_ansi(trim_ascii(err));
        emit_deploy_log(*ctx.events, fmt::format("安装脚本执行失败: {}", e), "cli.install_script_failed",
                        Json{{"error", e}});
        return fail(fmt::format("Install script failed: {}", e));
    }
    emit_deploy_log(*ctx.events, "官方安装脚本执行成功 ✅", "cli.install_script_success");
    return true;
}

// Only builds the options and starts nothing. The flags follow the script's path, so they reach
// the script and not the interpreter, each as one argument without any shell splitting.
platform::SpawnOptions spawn(std::vector<std::string> argv, const std::vector<std::string>& flags = {}) {
    platform::SpawnOptions o;
    o.argv = std::move(argv);
    o.argv.insert(o.argv.end(), flags.begin(), flags.end());
    return o;
}

Result<bool> run_ps1(const Context& ctx, const std::string& base, const std::vector<std::string>& flags) {
    emit_deploy_log(*ctx.events, "正在下载安装脚本...", "cli.install_script_downloading");
    const std::string url = script_url(base, "install.ps1");
    if (auto refused = refuse_insecure(url)) return fail(fmt::format("下载安装脚本失败: {}", *refused));
    // A script of a few kilobytes.
    http::ClientOptions options;
    options.connect_timeout = 15s;
    options.total_timeout = 60s;
    auto client = ctx.http_client(options);
    if (!client) return fail(fmt::format("下载安装脚本失败: {}", client.error()));
    http::Request req;
    req.url = url;
    auto resp = client->fetch(req);
    if (!resp) {
        // A reply that broke off while its body was being read gets its own text, apart from a
        // request that failed earlier.
        if (resp.error().kind == http::ErrorKind::Body)
            return fail(fmt::format("读取安装脚本内容失败: {}", resp.error().text));
        return fail(fmt::format("下载安装脚本失败: {}", resp.error().text));
    }
    // An error status can come with a body too, and that page must not be run as a script.
    if (!resp->head.success())
        return fail(fmt::format("下载安装脚本失败: HTTP {}", http::status_text(resp->head.status)));
    // After redirects the reply's address can differ from the one requested, so it has to pass the
    // same rule before the body is stored.
    if (auto refused = refuse_insecure(resp->head.url)) return fail(fmt::format("下载安装脚本失败: {}", *refused));

    auto file = write_temp_script(ctx.paths, resp->body, ".ps1");
    if (!file) return fail(fmt::format("写入临时脚本失败: {}", file.error()));
    TempScript guard{*file};
    logger().info("[cli] run_install_script: 执行 PowerShell 脚本 {}", file->string());
    // The policy switch applies to this one process. -File has to come last, because PowerShell
    // hands everything after the path to the script.
    auto r = platform::run_capture(
        spawn({platform::powershell_program(), "-ExecutionPolicy", "Bypass", "-File", file->string()}, flags));
    if (!r) return fail(fmt::format("PowerShell execution failed: {}", r.error()));
    return handle_output(ctx, *r);
}

Result<bool> run_sh(const Context& ctx, const std::string& base, const std::vector<std::string>& flags) {
    const std::string url = script_url(base, "install.sh");
    if (auto refused = refuse_insecure(url)) return fail(fmt::format("curl failed: {}", *refused));
    // With -f curl fails on an HTTP error instead of printing the error page, which would
    // otherwise be saved as the script; -S keeps error messages despite -s.
    std::vector<std::string> curl = {"curl", "-fsSL"};
    // Redirects may not leave https either.
    if (url.starts_with("https://")) curl.insert(curl.end(), {"--proto", "=https"});
    curl.push_back(url);
    auto got = platform::run_capture(spawn(std::move(curl)));
    if (!got) return fail(fmt::format("curl failed: {}", got.error()));
    if (!got->success()) return fail("Failed to download install script");

    auto file = write_temp_script(ctx.paths, got->out, ".sh");
    if (!file) return fail(fmt::format("Failed to write temp script: {}", file.error()));
    TempScript guard{*file};
    logger().info("[cli] run_install_script: 执行 shell 脚本 {}", file->string());
    // bash is given the file as an argument, so the file needs no execute permission.
    auto r = platform::run_capture(spawn({"bash", file->string()}, flags));
    if (!r) return fail(fmt::format("bash execution failed: {}", r.error()));
    return handle_output(ctx, *r);
}

}  // namespace

Result<bool> run_install_script(const Context& ctx, const std::string& type, const std::vector<std::string>& flags) {
    emit_deploy_log(*ctx.events, fmt::format("正在执行官方安装脚本 ({})", type), "cli.install_script_running",
                    Json{{"scriptType", type}});
    if (type != "ps1" && type != "sh") return fail(fmt::format("Unsupported script type: {}", type));
    auto base = ctx.settings.get(kEndpointSetting);
    if (!base) return fail(settings::not_configured_text(kEndpointSetting));
    // The check above leaves two values, so anything but "ps1" means "sh" here; a new type needs a
    // change in both places.
    return type == "ps1" ? run_ps1(ctx, *base, flags) : run_sh(ctx, *base, flags);
}

}  // namespace halvane::cli
