/*
 * Starts, stops, restarts and checks a local gateway process and offers these steps as page
 * commands. A loopback probe tells whether something listens on the configured port, and the
 * process list tells whether the holder is the deployed gateway, which decides if it may be ended.
 * Start launches a process and polls the port; stop ends the holder and falls back to the command
 * line; restart chains the two. The id kept from the latest start is the state that calls share,
 * and a mutex guards it.
 */
#include "commands/korvex_sdk/gateway.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"
#include "platform/opener.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/korvex_sdk/hidden_process.hpp"
#include "services/korvex_sdk/runner.hpp"

namespace halvane::korvex_sdk {

namespace {

// Takes the probe results of a start and the HTTP status check; the ending of processes and the
// captured runs are logged through gateway_log.
spdlog::logger& cli_log() {
    return log::get("korvex_app_lib::commands::cli");
}
spdlog::logger& gateway_log() {
    return log::get("korvex_app_lib::commands::korvex_sdk::gateway");
}

// `start` must come from the same clock, or the difference means nothing.
double seconds_since(const Clock& clock, Clock::Instant start) {
    return std::chrono::duration<double>(clock.now() - start).count();
}

std::string base_url(uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/", port);
}

}  // namespace

// True says only that something listens there, not that it is the gateway; port_holders answers
// that.
bool is_gateway_running(const Paths& paths) {
    return platform::tcp_probe_loopback(config::read_gateway_port(paths), kGatewayProbeTimeout);
}

namespace {

// Resolves links and dot parts, so that two spellings of one file compare equal. A path whose tail
// does not exist is still accepted; an error gives an empty path instead of an exception.
std::filesystem::path canonical_or_empty(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(p, ec);
    return ec ? std::filesystem::path() : c;
}

// True when the process runs the deployed node (`node`) or the deployed
// entry script (`entry`); both given canonical, either may be empty.
bool runs_deployed_gateway(const platform::ProcessDetails& d, const std::filesystem::path& node,
                           const std::filesystem::path& entry) {
    // A match on the executable is enough, whatever script it runs. The test for an empty `node`
    // has to come first: an executable path that fails to resolve is empty as well, and the two
    // would compare equal.
    if (!node.empty() && !d.entry.exe.empty() && canonical_or_empty(d.entry.exe) == node) return true;
    // Starts at 1 because argv[0] names the program itself. With no entry script to look for, the
    // loop body never runs.
    for (size_t i = 1; !entry.empty() && i < d.argv.size(); ++i) {
        std::filesystem::path arg(d.argv[i]);
        // Options are passed over, not taken as the end of the search: in "node --flag main.mjs
        // gateway" the script at index 2 is still found.
        if (arg.empty() || d.argv[i].starts_with("-")) continue;
        if (arg.is_relative()) {
            // A relative argument belongs to the working directory of that process, not of this
            // program: "main.mjs" run in "/opt/k" is compared as "/opt/k/main.mjs". When the
            // directory is unknown the argument cannot be judged and does not count as a match.
            if (d.cwd.empty()) continue;
            arg = d.cwd / arg;
        }
        if (canonical_or_empty(arg) == entry) return true;
    }
    return false;
}

}  // namespace

std::vector<PortHolder> port_holders(const Paths& paths, uint16_t port) {
    namespace fs = std::filesystem;
    std::vector<PortHolder> holders;
    const platform::Pid self = platform::current_process_id();
    auto owners = platform::ipv4_listeners_on(port);
    // With no listener there is nothing to judge, so the deployment is not looked up.
    if (owners.empty()) return holders;
    // `node` and `entry` stay empty when that part of the deployment is not found, and an empty
    // one matches nothing. With both missing, every holder is judged foreign and will not be
    // ended.
    fs::path node;
    if (auto dir = find_deployed_node_dir(paths))
        if (auto exe = node_executable_in(*dir)) node = canonical_or_empty(*exe);
    fs::path entry;
    if (auto e = find_korvex_entry(paths)) entry = canonical_or_empty(*e);
    for (const auto& owner : owners) {
        if (owner.pid == self) continue;  // never this program itself
        auto d = platform::process_details(owner.pid);
        if (!d) continue;  // ended in between
        PortHolder h;
        h.pid = owner.pid;
        h.program = d->entry.exe.empty() ? d->entry.name : d->entry.exe.string();
        h.is_gateway = runs_deployed_gateway(*d, node, entry);
        holders.push_back(std::move(h));
    }
    return holders;
}

std::string foreign_holder_text(uint16_t port, const PortHolder& holder) {
    return fmt::format("port {} is held by {} (pid {}), which is not the Korvex gateway; it was left running", port,
                       holder.program.empty() ? "<unknown>" : holder.program, holder.pid);
}

std::expected<bool, std::string> end_gateway_on_port(const Paths& paths, uint16_t port) {
    auto holders = port_holders(paths, port);
    // This pass must finish before the first kill. If the gateway and another program both hold
    // the port, the whole request is refused and both keep running.
    for (const auto& h : holders) {
        if (h.is_gateway) continue;
        gateway_log().warn("[gateway] 端口 {} 被其他程序占用，未终止: pid={}, exe={}", port, h.pid, h.program);
        return std::unexpected(foreign_holder_text(port, h));
    }
    // Stops at the first process it manages to end. A failed kill moves on to the next holder, so
    // false can mean an empty list or that no kill worked; stop_sequence then probes the port to
    // find out where things stand.
    for (const auto& h : holders) {
        if (platform::kill_process(h.pid)) {
            gateway_log().info("[gateway] 已终止占用端口 {} 的进程: pid={}, exe={}", port, h.pid,
                               h.program.empty() ? "<unknown>" : h.program);
            return true;
        }
    }
    return false;
}

std::optional<std::pair<std::string, bool>> run_subcmd(const Paths& paths, const std::string& subcommand) {
    const std::vector<std::string> args = {"gateway", subcommand};
    gateway_log().info("[gateway] run_subcmd: {}", display_command_line(paths, "korvex", args));
    const Clock& clock = *real_clock();  // for the log line only
    auto start = clock.now();
    auto r = run_hidden_captured(paths, "korvex", args);
    double elapsed = seconds_since(clock, start);
    if (!r) {
        gateway_log().error("[gateway] {} 启动失败: {}", subcommand, r.error());
        return std::nullopt;
    }
    // The -1 is for the log when the run has no exit code. Success is decided by r->success alone.
    int code = r->exit_code.value_or(-1);
    if (r->success) {
        gateway_log().info("[gateway] {} 执行成功: 耗时={:.1f}s, exit_code={}", subcommand, elapsed, code);
    } else {
        gateway_log().warn("[gateway] {} 执行失败: 耗时={:.1f}s, exit_code={}, stderr={}", subcommand, elapsed, code,
                           strip_ansi(trim_ascii(r->err)));
    }
    // Trimming comes before the test, so output made only of blanks is not logged.
    if (auto out = trim_ascii(r->out); !out.empty())
        gateway_log().info("[gateway] {} stdout: {}", subcommand, strip_ansi(out));
    if (auto err = trim_ascii(r->err); !err.empty())
        gateway_log().warn("[gateway] {} stderr: {}", subcommand, strip_ansi(err));
    // The pair carries the output as captured, while the log lines above got a trimmed and
    // stripped copy. Callers that show or report it have to clean it themselves, as stop_sequence
    // does.
    return std::make_pair(r->out + "\n" + r->err, r->success);
}

std::expected<std::optional<std::string>, std::string> check_korvex_bin(const std::optional<std::string>& value) {
    if (!value || *value == "korvex") return value;
    const std::string& v = *value;
    std::filesystem::path p(v);
    std::error_code ec;
    // The text tests come before the file test, so a relative path is refused without a look at
    // the disk. `ec` turns a failed lookup into a refusal instead of an exception. The suffix is
    // case-sensitive: "/opt/a.js" can pass, "/opt/a.JS" cannot.
    if ((v.ends_with(".mjs") || v.ends_with(".js")) && p.is_absolute() && std::filesystem::is_regular_file(p, ec))
        return value;
    return std::unexpected(
        std::string("only \"korvex\" or the absolute path of an existing .mjs or .js script is accepted"));
}

namespace {

// Ends the gateway process that a start launched and then gave up on, by its
// id, when that id still belongs to the deployed gateway (the deployed node,
// or a process running the deployed entry script): true when it was ended.
bool end_started_gateway(uint32_t pid, const KorvexPieces& pieces) {
    // The system may have given the id to another process since the start, so the process is
    // looked up and judged again right before the kill.
    auto d = platform::process_details(static_cast<pid_t>(pid));
    if (!d) return false;  // already ended
    // runs_deployed_gateway expects canonical paths, so both pieces are resolved here. One that
    // fails to resolve becomes empty and matches nothing, which leaves the process running.
    if (!runs_deployed_gateway(*d, canonical_or_empty(pieces.node), canonical_or_empty(pieces.entry))) {
        gateway_log().warn("[gateway] PID {} 已不是本次启动的 Gateway，未终止", pid);
        return false;
    }
    if (auto r = platform::kill_process(static_cast<pid_t>(pid)); !r) {
        gateway_log().warn("[gateway] 终止未就绪的 Gateway 进程失败: PID={}: {}", pid, r.error());
        return false;
    }
    gateway_log().info("[gateway] 已终止未就绪的 Gateway 进程: PID={}", pid);
    return true;
}

// The gateway process that the latest start launched and that then listened,
// by its id (0: none). One for the program: there is one gateway port.
std::mutex started_mutex;
// Read and written only under started_mutex, which is held just for the store or the swap and not
// while a process is being ended.
uint32_t started_pid = 0;

void remember_started(uint32_t pid) {
    std::lock_guard lock(started_mutex);
    started_pid = pid;
}

}  // namespace

// Launches first and then polls the port, because a launch that worked does not show that the
// gateway listens. A failed launch returns at once; a deployed gateway that was launched but is
// not seen listening by the last probe is ended before the error goes back.
std::expected<bool, std::string> start_gateway_sequence(const Context& ctx,
                                                        const std::optional<std::string>& korvex_bin) {
    emit_deploy_log(*ctx.events, "正在启动 Korvex Gateway...", "cli.gateway_starting");
    // Matters only on the PATH branch below. When resolve_korvex finds a deployment, its own node
    // and entry script are launched and this choice has no effect.
    const std::string program = korvex_bin.value_or("korvex");
    emit_deploy_log(*ctx.events, "正在直接启动 Gateway 进程...", "cli.gateway_starting_direct");
    const std::vector<std::string> args = {"gateway", "--allow-unconfigured"};

    // The deployed gateway this start launched: ended again when the start gives up.
    std::optional<std::pair<uint32_t, KorvexPieces>> launched;
    if (auto pieces = resolve_korvex(ctx.paths)) {
        auto pid = spawn_gateway_process(ctx.paths, pieces->node, pieces->entry, args);
        if (!pid) {
            std::string text = "Failed to start Gateway directly: " + pid.error();
            emit_cli_output_line(ctx, text);
            return std::unexpected(text);
        }
        emit_deploy_log(*ctx.events, fmt::format("Gateway 进程已在后台启动 (PID: {})，等待就绪...", *pid),
                        "cli.gateway_started_pid", Json{{"pid", *pid}});
        // Set on this branch alone. After a PATH launch it stays empty, so that process is neither
        // ended when the start gives up nor remembered by its id.
        launched.emplace(*pid, *pieces);
    } else {
        emit_deploy_log(*ctx.events, "未找到 korvex 部署，尝试通过 PATH 启动...", "cli.gateway_fallback_path");
        auto cmd = build_command(ctx.paths, program, args);
        // Gives a command that could not be built the same type as a failed launch, so that one
        // test handles both.
        auto started =
            cmd ? platform::spawn_detached(*cmd) : std::expected<pid_t, std::string>(std::unexpected(cmd.error()));
        if (!started) {
            emit_deploy_log(*ctx.events, fmt::format("直接启动 Gateway 失败: {}", started.error()),
                            "cli.gateway_start_failed_direct", Json{{"error", started.error()}});
            return std::unexpected("Failed to start Gateway directly: " + started.error());
        }
        emit_deploy_log(*ctx.events, "Gateway 进程已在后台启动，等待就绪...", "cli.gateway_started_bg");
    }

    const auto since = ctx.clock->now();
    const int attempts = static_cast<int>(std::size(kStartProbeDelays));
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Waiting comes before probing, so the probes fall at about 2, 5, 8, 11, 14, 19 and 24
        // seconds, later by the time the probes themselves take.
        ctx.clock->sleep_for(kStartProbeDelays[attempt - 1]);
        bool listening = is_gateway_running(ctx.paths);
        cli_log().info("[cli] gateway 启动检测: attempt={}/{}, listening={}, 已等待={:.1f}s", attempt, attempts,
                       listening, seconds_since(*ctx.clock, since));
        if (listening) {
            // After a PATH launch this stores 0, which also drops the id of an earlier start;
            // end_last_started_gateway then has nothing to end.
            remember_started(launched ? launched->first : 0);
            emit_deploy_log(*ctx.events, "Gateway 启动成功，服务运行中 ✅", "cli.gateway_start_success");
            cli_log().info("[cli] gateway 启动成功，总耗时={:.1f}s", seconds_since(*ctx.clock, since));
            return true;
        }
        // The last miss sends no "not ready" event, since no further wait follows it and the
        // failure is reported below.
        if (attempt < attempts)
            emit_deploy_log(*ctx.events, fmt::format("Gateway 还未就绪，等待中... (第 {} 次检测)", attempt),
                            "cli.gateway_not_ready", Json{{"attempt", attempt}});
    }
    cli_log().warn("[cli] gateway 启动失败，总等待={:.1f}s", seconds_since(*ctx.clock, since));
    // The process is detached and would outlive this call. Left running, it could begin to listen
    // after the page had been told that the start failed.
    if (launched) end_started_gateway(launched->first, launched->second);
    // Drops the id of an earlier successful start too, as that is no longer the latest one.
    remember_started(0);
    emit_deploy_log(*ctx.events, "Gateway 启动失败: 服务无法正常运行，请检查日志或运行 korvex doctor",
                    "cli.gateway_start_failed");
    return std::unexpected(std::string(kGatewayStartFailed));
}

bool end_last_started_gateway(const Context& ctx) {
    uint32_t pid = 0;
    {
        std::lock_guard lock(started_mutex);
        // Reading the id and storing 0 happen under one lock, so two calls at the same time cannot
        // both act on it. The id is used up even when the steps below end nothing: a second call
        // finds 0 and answers false.
        std::swap(pid, started_pid);
    }
    if (pid == 0) return false;
    // Only the id was kept, so the deployment is looked up again. Without its paths the process
    // cannot be recognised and is left running.
    auto pieces = resolve_korvex(ctx.paths);
    if (!pieces) {
        gateway_log().warn("[gateway] 未找到 korvex 部署，未终止 PID {}", pid);
        return false;
    }
    return end_started_gateway(pid, *pieces);
}

namespace {

// The stop; `foreign` tells that another program holds the port.
std::expected<bool, std::string> stop_sequence(const Context& ctx, bool& foreign) {
    foreign = false;
    emit_deploy_log(*ctx.events, "正在停止 Korvex Gateway...", "cli.gateway_stopping");
    const uint16_t port = config::read_gateway_port(ctx.paths);
    // Skipped when nothing listens. The probe further down then reports a stopped gateway at once,
    // so stopping one that is already stopped succeeds.
    if (is_gateway_running(ctx.paths)) {
        emit_deploy_log(*ctx.events, "正在终止 Gateway 进程...", "cli.gateway_terminating");
        auto ended = end_gateway_on_port(ctx.paths, port);
        if (!ended) {
            // end_gateway_on_port has a single error, the foreign holder, so the flag can be set
            // without looking at the text. A new kind of error there would need its own handling
            // here, because restart_gateway_sequence gives up on this flag.
            foreign = true;
            emit_deploy_log(*ctx.events, fmt::format("Gateway 停止失败: {}", ended.error()), "cli.gateway_stop_failed",
                            Json{{"error", ended.error()}});
            return std::unexpected("Gateway stop failed: " + ended.error());
        }
        // Leaves the system a moment to close the listener; a probe right after the kill could
        // still find the port open. The wait also runs when nothing was ended.
        ctx.clock->sleep_for(kStopSettle);
    }
    if (!is_gateway_running(ctx.paths)) {
        emit_deploy_log(*ctx.events, "Gateway 已停止 ✅", "cli.gateway_stopped");
        return true;
    }
    emit_deploy_log(*ctx.events, "直接终止失败，尝试通过 CLI 停止...", "cli.gateway_stop_fallback_cli");
    // Reached while something still accepts connections, for example when no holder could be seen
    // or the kill failed.
    auto r = run_subcmd(ctx.paths, "stop");
    if (!r) return std::unexpected(std::string("Failed to execute gateway stop"));
    for (const auto& line : split_output_lines(r->first))
        if (auto t = trim_ascii(line); !t.empty()) emit_cli_output_line(ctx, t);
    if (r->second) {
        emit_deploy_log(*ctx.events, "Gateway 已停止 ✅", "cli.gateway_stopped");
        return true;
    }
    // A failed stop command is not yet an error: if the port no longer answers, the goal is
    // reached. Otherwise the cleaned output of the command becomes the error text.
    if (is_gateway_running(ctx.paths)) {
        std::string e = trim_ascii(strip_ansi(r->first));
        emit_deploy_log(*ctx.events, fmt::format("Gateway 停止失败: {}", e), "cli.gateway_stop_failed",
                        Json{{"error", e}});
        return std::unexpected("Gateway stop failed: " + e);
    }
    emit_deploy_log(*ctx.events, "Gateway 未在运行 ✅", "cli.gateway_not_running");
    return true;
}

}  // namespace

// A direct stop reports a foreign holder like any other failure, so the flag is not passed on.
std::expected<bool, std::string> stop_gateway_sequence(const Context& ctx) {
    bool foreign = false;
    return stop_sequence(ctx, foreign);
}

std::expected<bool, std::string> restart_gateway_sequence(const Context& ctx,
                                                          const std::optional<std::string>& korvex_bin) {
    emit_deploy_log(*ctx.events, "正在重启 Korvex Gateway...", "cli.gateway_restarting");
    // Any other failure of the stop leaves the answer to the start; another
    // program on the port would only make the start fail later.
    bool foreign = false;
    auto stopped = stop_sequence(ctx, foreign);
    if (!stopped && foreign) return stopped;
    // Adds to the settle time of the stop: when a gateway was ended, 1 s passes there and 2 s here
    // before the launch, and the first probe follows 2 s after that. A stop that failed for
    // another reason pauses here as well.
    ctx.clock->sleep_for(kRestartPause);
    return start_gateway_sequence(ctx, korvex_bin);
}

// Stricter than is_gateway_running, which needs just a TCP connection: a listener that accepts but
// sends no HTTP answer within the limit is reported as not running. A failed check is not an error
// for the caller; the status then holds the port and running = false.
GatewayStatus check_gateway_status(const Context& ctx) {
    emit_deploy_log(*ctx.events, "正在检查 Gateway 状态...", "cli.gateway_checking_status");
    const uint16_t port = config::read_gateway_port(ctx.paths);
    const std::string url = base_url(port);
    GatewayStatus status;
    status.port = port;

    // Any HTTP answer counts, a redirect too; the body is never read.
    http::ClientOptions options;
    options.total_timeout = kGatewayStatusTimeout;
    options.follow_redirects = false;
    auto client = ctx.http_client(options);
    if (!client) {
        cli_log().warn("[cli] 创建 HTTP client 失败: {}", client.error());
        return status;
    }
    http::Request request;
    request.url = url;
    auto head = client->stream(request, [](const http::ResponseHead&) { return http::Next::Stop; }, {});
    if (head) {
        status.running = true;
        cli_log().debug("[cli] gateway HTTP 检查成功: port={}, status={}", port, http::status_text(head->status));
        // The uptime is the gateway process's own: the deployed gateway on
        // the port, else whatever holds it.
        auto holders = port_holders(ctx.paths, port);
        auto holder = std::find_if(holders.begin(), holders.end(), [](const PortHolder& h) { return h.is_gateway; });
        // With no visible holder, begin() equals end() and the next test skips the uptime. The
        // gateway still counts as running, because the HTTP answer has already settled that.
        if (holder == holders.end()) holder = holders.begin();
        if (holder != holders.end())
            if (auto age = platform::process_age(holder->pid)) status.uptime_secs = static_cast<uint64_t>(age->count());
    } else {
        cli_log().info("[cli] gateway HTTP 检查失败: port={}, detail={}", port, head.error().text);
    }
    return status;
}

namespace {
struct KorvexBinArgs {
    std::optional<std::string> korvex_bin;
    static constexpr auto fields() { return std::tuple{field("korvexBin", &KorvexBinArgs::korvex_bin)}; }
};
struct StopArgs {
    std::optional<std::string> korvex_bin;
    // Only the gateway process the latest start launched, by its id.
    std::optional<bool> started_only;
    static constexpr auto fields() {
        return std::tuple{field("korvexBin", &StopArgs::korvex_bin), field("startedOnly", &StopArgs::started_only)};
    }
};
// The port comes from the page, not from the configuration, and goes into the dashboard address as
// given.
struct PortArgs {
    uint16_t port = 0;
    static constexpr auto fields() { return std::tuple{field("port", &PortArgs::port)}; }
};

// The korvexBin argument after its own check, with the argument error text.
Result<std::optional<std::string>> checked_bin(std::string_view command, const KorvexBinArgs& a) {
    auto checked = check_korvex_bin(a.korvex_bin);
    if (!checked)
        return fail(fmt::format("invalid args `korvexBin` for command `{}`: {}", command, checked.error()),
                    ErrorCode::Argument);
    // The value is handed back unchanged, so an absent argument stays absent and
    // start_gateway_sequence falls back to "korvex" for it.
    return *checked;
}
}  // namespace

void register_gateway_commands(CommandTable& table) {
    table.add("start_gateway", Mode::Async, [](const Context& ctx, const KorvexBinArgs& a) -> Result<bool> {
        auto bin = checked_bin("start_gateway", a);
        // A refused argument ends the command here, before an event is sent or a process is
        // launched.
        if (!bin) return std::unexpected(bin.error());
        return with_code(start_gateway_sequence(ctx, *bin), ErrorCode::Process);
    });
    table.add("stop_gateway", Mode::Async, [](const Context& ctx, const StopArgs& a) -> Result<bool> {
        // korvexBin is accepted for the page's sake; the stop starts no program from it.
        if (a.started_only.value_or(false)) {
            // The result is not passed on, so the page gets true even when the id was already used
            // up or the process had ended.
            end_last_started_gateway(ctx);
            return true;
        }
        return with_code(stop_gateway_sequence(ctx), ErrorCode::Process);
    });
    table.add("restart_gateway", Mode::Async, [](const Context& ctx, const KorvexBinArgs& a) -> Result<bool> {
        auto bin = checked_bin("restart_gateway", a);
        // Has to come before the sequence: a bad argument found later would already have cost the
        // running gateway its life.
        if (!bin) return std::unexpected(bin.error());
        return with_code(restart_gateway_sequence(ctx, *bin), ErrorCode::Process);
    });
    // korvexBin is accepted and not used.
    table.add(
        "check_gateway_status", Mode::Async,
        [](const Context& ctx, const KorvexBinArgs&) -> Result<GatewayStatus> { return check_gateway_status(ctx); });
    table.add("open_dashboard", Mode::Async, [](const Context& ctx, const PortArgs& a) -> Result<void> {
        auto r = ctx.open(base_url(a.port));
        if (!r) return fail("Failed to open browser: " + r.error(), ErrorCode::Process);
        return {};
    });
}

void register_discovery_commands(CommandTable& table) {
    table.add("is_korvex_deployed", Mode::Sync,
              [](const Context& ctx) -> Result<bool> { return find_korvex_entry(ctx.paths).has_value(); });
}

void register_commands(CommandTable& table) {
    register_discovery_commands(table);
    register_gateway_commands(table);
}

}  // namespace halvane::korvex_sdk
