/*
 * Runs the tool's diagnosis under a time limit and turns its outcome into masked output or an
 * error text. run_doctor_process builds the real command and gathers the secrets, then hands both
 * to run_doctor_command, which does the waiting, masking and logging. classify_doctor_line stands
 * apart: it takes one line of text and touches neither process nor log.
 */
#include "services/korvex_sdk/doctor.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "services/korvex_sdk/runner.hpp"
#include "services/korvex_sdk/text_match.hpp"

namespace halvane::korvex_sdk {

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::korvex_sdk::doctor");
}

}  // namespace

// The groups are tested in the order pass, fail, warn, and the first hit decides, so a line with
// both a check mark and "warn" is a pass. Words match as parts of longer ones, as "skip" does in
// "skipped". A line without a hit also counts as a pass.
std::string classify_doctor_line(std::string_view cleaned) {
    auto has = [&](std::string_view needle) { return cleaned.find(needle) != std::string_view::npos; };
    std::string lower = lower_for_keywords(cleaned);
    auto word = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    if (has("\u2713") || has("\u2705") || word("pass") || word("ok")) return "pass";
    if (has("\u2717") || has("\u274C") || word("fail") || word("error")) return "fail";
    if (has("\u26A0") || word("warn") || word("skip")) return "warn";
    return "pass";
}

// Only a failed start or an expired limit gives an error. A diagnosis that ends with a non-zero
// exit code is an ordinary result, and the caller has to look at exit_code.
std::expected<DoctorOutput, std::string> run_doctor_command(const Clock& clock, const platform::SpawnOptions& cmd,
                                                            const std::string& display, const Secrets& secrets) {
    const auto limit = kDoctorTimeLimit;
    const auto start = clock.now();
    logger().info("[doctor] 开始执行: {} (超时={}s)", display, limit.count());

    platform::RunLimits limits;
    // The limit strikes once the whole seconds elapsed reach it; the kill
    // takes the child's whole process group, so whatever it started ends too.
    limits.stop_requested = [&clock, start, limit] {
        // The cast drops the fraction: 29.9 s counts as 29 and lets the child go on, 30.0 s counts
        // as 30 and stops it. The clock is held by reference and has to live until run_capture
        // returns.
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start) >= limit;
    };
    // Output still arriving after the child ended can only come from
    // something it left behind; keep the answer prompt.
    limits.drain_after_exit = std::chrono::milliseconds(500);

    auto r = platform::run_capture(cmd, limits);
    if (!r) {
        logger().error("[doctor] 启动子进程失败: {}", r.error());
        return std::unexpected(fmt::format("Failed to spawn korvex doctor: {}", r.error()));
    }
    // Tested before the exit code and the output are used: an expired run answers with the error
    // text alone, and whatever it had printed is dropped.
    if (r->timed_out) {
        logger().warn("[doctor] 执行超时 ({}s)，已强制终止子进程及其进程组", limit.count());
        return std::unexpected(
            fmt::format("korvex doctor 超时 ({}s)，已终止。可能是系统环境诊断命令阻塞。", limit.count()));
    }
    double elapsed = std::chrono::duration<double>(clock.now() - start).count();
    DoctorOutput o;
    o.exit_code = r->exit_code ? *r->exit_code : -1;
    // Masked before anything reads them: the log below, the page's lines
    // and the command's answer.
    o.out = mask_secrets(std::move(r->out), secrets);
    o.err = mask_secrets(std::move(r->err), secrets);
    logger().info("[doctor] 执行完成: exit_code={}, 耗时={:.1f}s, stdout_len={}, stderr_len={}", o.exit_code, elapsed,
                  o.out.size(), o.err.size());
    // The converted copies serve the log only; the result keeps the masked bytes without this
    // conversion.
    std::string out_text = to_lossy_utf8(o.out);
    std::string err_text = to_lossy_utf8(o.err);
    if (!trim_ascii(out_text).empty()) logger().info("[doctor] stdout:\n{}", log_excerpt(out_text));
    if (!trim_ascii(err_text).empty()) logger().warn("[doctor] stderr:\n{}", log_excerpt(err_text));
    return o;
}

std::expected<DoctorOutput, std::string> run_doctor_process(const Paths& paths, const Clock& clock) {
    const std::vector<std::string> args = {"doctor", "--non-interactive"};
    auto cmd = build_command(paths, "korvex", args);
    if (!cmd) return std::unexpected(fmt::format("Failed to spawn korvex doctor: {}", cmd.error()));
    // The command line shown is built without secrets because both arguments are fixed words; the
    // output can still hold keys, so the known ones go along for masking.
    return run_doctor_command(clock, *cmd, display_command_line(paths, "korvex", args), known_secrets(paths));
}

}  // namespace halvane::korvex_sdk
