/*
 * Runs the Korvex tool for the page and turns its output into answers, log entries and page
 * events. The version, onboarding and doctor commands share one pattern: start the tool, measure
 * the time on the context's clock, log, then judge the captured output together with the exit
 * status. Onboarding also carries an API key, so its texts pass through masking before they are
 * logged, shown or returned. It also stores the gateway port once the run is over. The register
 * function checks the onboarding arguments first, so run_onboard can rely on a port other than 0
 * and a checked program.
 */
#include "commands/cli_runtime.hpp"

#include <fmt/format.h>
#include "core/argument_checks.hpp"

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/korvex_sdk/doctor.hpp"
#include "services/korvex_sdk/gateway.hpp"
#include "services/korvex_sdk/onboard.hpp"
#include "services/korvex_sdk/runner.hpp"
#include "services/system_resources.hpp"

namespace halvane::cli {

namespace {

using korvex_sdk::Secrets;

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::cli");
}

// The returned pointer leads into s itself or to a literal, so s must outlive the log call that
// prints it.
const char* or_empty_marker(const std::string& s) {
    return s.empty() ? "<empty>" : s.c_str();
}

// Every non-blank line of the output to the page, standard output first.
void emit_output_lines(const Context& ctx, const std::string& out, const std::string& err,
                       const Secrets& secrets = {}) {
    for (const auto* text : {&out, &err})
        for (const auto& line : korvex_sdk::split_output_lines(*text))
            if (!trim_ascii(line).empty()) korvex_sdk::emit_cli_output_line(ctx, line, secrets);
}

}  // namespace

// ---- version ----

Result<std::string> korvex_version_answer(const std::string& out, const std::optional<int32_t>& exit_code) {
    // Emptiness is tested on the stripped text, so output that strip_ansi reduces to nothing
    // counts as no version, whatever the exit code.
    std::string version = korvex_sdk::strip_ansi(trim_ascii(out));
    if (version.empty()) return fail("Not installed or version check failed");
    // A missing exit code counts as failed. Failure alone does not reject the text: "1.4.0" with
    // exit code 1 is still returned as the version, while "Error: no module" with exit code 1
    // becomes the failure answer.
    bool failed = !exit_code || *exit_code != 0;
    if (failed && (version.find("Error:") != std::string::npos || version.find("throw err") != std::string::npos))
        return fail("Not installed or version check failed");
    return version;
}

namespace {

Result<std::string> get_korvex_version(const Context& ctx) {
    const std::vector<std::string> args = {"--version"};
    // Nothing deployed: nothing is started.
    if (!korvex_sdk::resolve_korvex(ctx.paths)) return fail("Not installed or version check failed");
    logger().info("[cli] get_korvex_version: {}", korvex_sdk::display_command_line(ctx.paths, "korvex", args));
    auto start = ctx.clock->now();
    auto r = korvex_sdk::run_hidden_captured(ctx.paths, "korvex", args);
    double elapsed = seconds_since(*ctx.clock, start);
    // This branch covers a run that gave no result at all; a run that ended with a non-zero exit
    // code goes on to korvex_version_answer.
    if (!r) {
        logger().error("[cli] get_korvex_version 失败: 耗时={:.1f}s, err={}", elapsed, r.error());
        return fail(fmt::format("Failed to execute korvex --version: {}", r.error()));
    }
    std::string version = korvex_sdk::strip_ansi(trim_ascii(r->out));
    std::string diagnostics = korvex_sdk::strip_ansi(trim_ascii(r->err));
    // The -1 exists only in the log, for a run without an exit code; korvex_version_answer gets
    // the optional itself and can tell the two apart.
    logger().info("[cli] get_korvex_version: exit_code={}, 耗时={:.1f}s, stdout={}, stderr={}",
                  r->exit_code ? *r->exit_code : -1, elapsed, or_empty_marker(version), or_empty_marker(diagnostics));
    // The raw output is passed because korvex_version_answer trims and strips it itself; the
    // cleaned copies above serve the log.
    return korvex_version_answer(r->out, r->exit_code);
}

// ---- onboarding ----

Result<bool> run_onboard(const Context& ctx, const korvex_sdk::OnboardOptions& opts,
                         const std::optional<std::string>& korvex_bin) {
    emit_deploy_log(*ctx.events, "正在执行 korvex onboard --non-interactive ...", "cli.onboard_running");
    const auto args = korvex_sdk::build_onboard_args(opts);
    // The key reaches the child unchanged; every text about the run that
    // is logged or shown carries "***" in its place.
    const Secrets secrets = opts.api_key && !opts.api_key->empty() ? Secrets{*opts.api_key} : Secrets{};
    const std::string masked = korvex_sdk::mask_secret(args, opts.api_key);
    emit_deploy_log(*ctx.events, fmt::format("命令: korvex {}", masked), "cli.onboard_command",
                    Json{{"command", masked}});

    // Unlike get_korvex_version and run_doctor, onboarding does use the page's korvexBin: the
    // result of check_korvex_bin arrives here, and the plain name "korvex" takes over when there
    // is none.
    const std::string program = korvex_bin.value_or("korvex");
    logger().info("[cli] run_onboard: {}", korvex_sdk::display_command_line(ctx.paths, program, args, secrets));
    auto start = ctx.clock->now();
    auto r = korvex_sdk::run_hidden_captured(ctx.paths, program, args, secrets);
    double elapsed = seconds_since(*ctx.clock, start);

    // The outcome is held in a variable instead of being returned from the branches, so that each
    // of them still reaches the port save at the end.
    Result<bool> outcome = true;
    if (!r) {
        // The error text of the run is masked as well, because it goes both to the page as an
        // event and to the caller as the failure.
        std::string e = korvex_sdk::mask_secrets(r.error(), secrets);
        emit_deploy_error(*ctx.events, {4, e});
        outcome = fail(e);
    } else {
        logger().info("[cli] onboard 完成: exit_code={}, 耗时={:.1f}s, stdout_len={}, stderr_len={}",
                      r->exit_code ? *r->exit_code : -1, elapsed, r->out.size(), r->err.size());
        std::string out_t = trim_ascii(r->out), err_t = trim_ascii(r->err);
        // Masked before the excerpt is cut: a cut inside the key would show its first part.
        if (!out_t.empty())
            logger().info("[cli] onboard stdout:\n{}",
                          korvex_sdk::log_excerpt(korvex_sdk::mask_secrets(korvex_sdk::strip_ansi(out_t), secrets)));
        if (!err_t.empty())
            logger().warn("[cli] onboard stderr:\n{}",
                          korvex_sdk::log_excerpt(korvex_sdk::mask_secrets(korvex_sdk::strip_ansi(err_t), secrets)));
        // The page gets the non-blank lines in full, while the log above holds excerpts. The
        // secrets go along because these lines have not been masked yet.
        emit_output_lines(ctx, r->out, r->err, secrets);

        // There are three endings. Success and a recognised gateway connection error both leave
        // the outcome true, the second because the configuration counts as saved although the
        // gateway did not answer; any other failure replaces the outcome. The line break between
        // the two outputs keeps the last line of one from running into the first line of the
        // other.
        if (r->success) {
            emit_deploy_log(*ctx.events, "korvex onboard 执行成功 ✅", "cli.onboard_success");
        } else if (korvex_sdk::is_gateway_connection_error(r->out + "\n" + r->err)) {
            emit_deploy_log(*ctx.events, "korvex onboard 配置已保存 ✅ (Gateway 尚未就绪，将自动重启)",
                            "cli.onboard_config_saved");
        } else {
            // Escape codes are stripped before masking, so that a key interrupted by them is whole
            // again when the mask looks for it. The message is built from standard error alone; if
            // that is empty, nothing follows the colon.
            std::string message =
                korvex_sdk::mask_secrets(fmt::format("onboard failed: {}", korvex_sdk::strip_ansi(err_t)), secrets);
            emit_deploy_error(*ctx.events, {4, message});
            outcome = fail(message);
        }
    }
    // The port is saved whether onboarding succeeded or failed. If the save fails, the page sees a
    // warning line and the outcome of the run stays as it is.
    if (auto saved = config::update_gateway_port(ctx.paths, opts.port); !saved)
        korvex_sdk::emit_cli_output_line(
            ctx, fmt::format("Warning: failed to save gateway port to config: {}", saved.error()));
    return outcome;
}

// ---- health diagnosis ----

Result<std::vector<DoctorCheck>> run_doctor(const Context& ctx) {
    emit_deploy_log(*ctx.events, "正在执行 korvex doctor --non-interactive ...", "cli.doctor_running");
    auto start = ctx.clock->now();
    std::expected<korvex_sdk::DoctorOutput, std::string> r;
    // Only the process call is covered. An exception becomes an ordinary failure for the caller,
    // and this return skips the elapsed time and the failure event below.
    try {
        r = korvex_sdk::run_doctor_process(ctx.paths, *ctx.clock);
    } catch (const std::exception& e) {
        return fail(fmt::format("doctor task panicked: {}", e.what()));
    }
    double elapsed = seconds_since(*ctx.clock, start);
    logger().info("[cli] run_doctor 耗时: {:.1f}s", elapsed);
    emit_deploy_log(*ctx.events, fmt::format("doctor 检查耗时: {:.1f}s", elapsed), "cli.doctor_elapsed",
                    Json{{"elapsed_secs", elapsed}});
    if (!r) {
        logger().warn("[cli] run_doctor 失败: {}", r.error());
        emit_deploy_log(*ctx.events, fmt::format("doctor 检查失败: {}", r.error()), "cli.doctor_failed",
                        Json{{"error", r.error()}});
        return fail(r.error());
    }
    // Both streams are judged as one text, standard output first; the added line break keeps their
    // border lines apart.
    std::string joined = to_lossy_utf8(r->out) + "\n" + to_lossy_utf8(r->err);
    std::vector<DoctorCheck> checks;
    for (const auto& line : korvex_sdk::split_output_lines(joined)) {
        std::string t = trim_ascii(line);
        if (t.empty()) continue;
        // The line is emitted as the tool wrote it, apart from the trimming, but the check is
        // classified from the stripped text, so escape codes cannot get between the classifier and
        // the words it looks for. The cleaned line serves as both the check's name and its
        // message.
        korvex_sdk::emit_cli_output_line(ctx, t);
        std::string cleaned = korvex_sdk::strip_ansi(t);
        checks.push_back(DoctorCheck{cleaned, korvex_sdk::classify_doctor_line(cleaned), cleaned});
    }
    if (checks.empty()) {
        // The exit code decides only when no usable line was printed: 0 gives a single "pass",
        // anything else a single "fail". With output present the lines speak for themselves, so a
        // successful answer holds at least one check.
        bool ok = r->exit_code == 0;
        checks.push_back(DoctorCheck{"doctor command", ok ? "pass" : "fail", ok ? "Check passed" : "Check failed"});
    }
    return checks;
}

}  // namespace

namespace {
// The deployed tool is always the one run; the page's korvexBin is accepted
// and not used.
struct KorvexBinArgs {
    std::optional<std::string> korvex_bin;
    static constexpr auto fields() { return std::tuple{field("korvexBin", &KorvexBinArgs::korvex_bin)}; }
};
struct RunOnboardArgs {
    std::string auth_choice;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> model_id;
    std::optional<std::string> compatibility;
    // Starts at 0, the value the handler refuses, so a port that was not set cannot reach the tool
    // or the configuration.
    uint16_t port = 0;
    bool install_daemon = false;
    std::optional<std::string> korvex_bin;
    static constexpr auto fields() {
        return std::tuple{field("authChoice", &RunOnboardArgs::auth_choice),
                          field("apiKey", &RunOnboardArgs::api_key),
                          field("baseUrl", &RunOnboardArgs::base_url),
                          field("modelId", &RunOnboardArgs::model_id),
                          field("compatibility", &RunOnboardArgs::compatibility),
                          field("port", &RunOnboardArgs::port),
                          field("installDaemon", &RunOnboardArgs::install_daemon),
                          field("korvexBin", &RunOnboardArgs::korvex_bin)};
    }
};
}  // namespace

void register_runtime_commands(CommandTable& table) {
    table.add("get_korvex_version", Mode::Async,
              [](const Context& ctx, const KorvexBinArgs&) -> Result<std::string> { return get_korvex_version(ctx); });
    table.add("get_system_resources", Mode::Blocking, [](const Context& ctx) -> Result<SystemResources> {
        return get_system_resources(ctx.paths, *ctx.clock);
    });
    table.add("run_onboard", Mode::Async, [](const Context& ctx, const RunOnboardArgs& a) -> Result<bool> {
        // The port is stored as the gateway's.
        if (a.port == 0) return refuse_argument("run_onboard", "port", "0 is not a port (1-65535)");
        korvex_sdk::OnboardOptions o;
        o.auth_choice = a.auth_choice;
        o.api_key = a.api_key;
        o.base_url = a.base_url;
        o.model_id = a.model_id;
        o.compatibility = a.compatibility;
        o.port = a.port;
        o.install_daemon = a.install_daemon;
        // The program onboarding runs: checked like every program started from korvexBin.
        auto korvex_bin = korvex_sdk::check_korvex_bin(a.korvex_bin);
        // A rejected program is reported as an argument error before run_onboard is entered, so no
        // event is sent, nothing is started and the stored port does not change.
        if (!korvex_bin)
            return fail(fmt::format("invalid args `korvexBin` for command `run_onboard`: {}", korvex_bin.error()),
                        ErrorCode::Argument);
        return run_onboard(ctx, o, *korvex_bin);
    });
    table.add(
        "run_doctor", Mode::Blocking,
        [](const Context& ctx, const KorvexBinArgs&) -> Result<std::vector<DoctorCheck>> { return run_doctor(ctx); });
    register_install_script_command(table);
}

}  // namespace halvane::cli
