/*
 * Builds and runs the tool's commands and keeps known keys out of what is logged, shown or
 * returned. build_command settles what is started, and display_command_line writes the matching
 * text for the log. run_cmd waits for the whole output through run_hidden_captured, whereas
 * run_cmd_with_logs sends lines to the page while the child runs. Both answer with standard output
 * on success and with an error text otherwise. known_secrets gathers the keys to mask, and its
 * result has to be in place before output leaves these functions.
 */
#include "services/korvex_sdk/runner.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/secret_lines.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/korvex_sdk/hidden_process.hpp"
#include "services/stored_secrets.hpp"

namespace halvane::korvex_sdk {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::korvex_sdk::runner");
}

constexpr size_t kExcerptBytes = 2000;
constexpr const char* kNoErrorOutput = "Command failed with no error output";

// The comparison is case-sensitive, so a name ending in ".JS" is treated as a program to start
// directly.
bool is_script(const std::string& program) {
    return program.ends_with(".mjs") || program.ends_with(".js");
}

// The node that runs a script: the deployed one, else one found on the
// absolute entries of PATH; none otherwise (a bare name would be resolved
// by whatever the child's PATH holds).
std::optional<std::string> script_node(const Paths& paths) {
    // A deployed folder alone isn't enough: if it holds no executable for this platform, the
    // search moves on to PATH.
    if (auto dir = find_deployed_node_dir(paths))
        if (auto exe = node_executable_in(*dir)) return exe->string();
    if (auto exe = find_node_in_path()) return exe->string();
    return std::nullopt;
}

// Where every child starts: the home folder, never the folder this program
// was started from (node resolves its script and modules against it).
std::filesystem::path child_folder(const Paths& paths) {
    std::error_code ec;
    // The order of the tests matters: home may be unset and is only read after the first one. A
    // home that is relative, missing or not a folder leads to the root folder instead.
    if (paths.home && fs::path(*paths.home).is_absolute() && fs::is_directory(*paths.home, ec)) return *paths.home;
    return "/";
}

// The exit code as log lines show it: the code, or the signal that ended the child.
std::string exit_text(const CliOutput& o) {
    // An exit code of 3 gives "3", a death by signal 9 gives "signal 9", and a result with neither
    // gives "-1".
    if (o.exit_code) return std::to_string(*o.exit_code);
    if (o.term_signal) return fmt::format("signal {}", o.term_signal);
    return "-1";
}

}  // namespace

// Follows the quoting rules of Windows command lines, for display; build_command passes the
// arguments on unquoted. An argument without blanks or quotes stays as it is, even with
// backslashes in it, while an empty one becomes a pair of quotes so that it remains visible.
std::string quote_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    // Backslashes are held back until the next character is known, since only a run that meets a
    // quote is doubled. With one backslash before a quote, three backslashes and the quote are
    // written; with one before a letter, just that one.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');  // doubled run, then the escaped quote
        } else {
            out.append(backslashes, '\\');
        }
        out.push_back(c);
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');  // doubled before the closing quote
    out.push_back('"');
    return out;
}

// Repeats the choices of build_command but never fails: where no node or entry is found, a plain
// "node" or "korvex" takes its place in the text. The lookup is made afresh, apart from the one
// that starts the child.
std::string display_command_line(const Paths& paths, const std::string& program, const std::vector<std::string>& args,
                                 const Secrets& secrets) {
    std::string line;
    if (program == "korvex") {
        if (auto pieces = resolve_korvex(paths))
            line = fmt::format("\"{}\" {} \"{}\"", pieces->node.string(), kNodeOption, pieces->entry.string());
        else
            line = fmt::format("node {} korvex", kNodeOption);
    } else if (is_script(program)) {
        line = fmt::format("\"{}\" {} \"{}\"", script_node(paths).value_or("node"), kNodeOption, program);
    } else {
        line = fmt::format("\"{}\"", program);
    }
    for (const auto& a : args) {
        line.push_back(' ');
        // Masking comes before quoting, because quoting adds backslashes to a key that contains a
        // quote, and the key would then no longer match.
        line += quote_arg(secrets.empty() ? a : mask_secrets(a, secrets));
    }
    return line;
}

// Accepts "korvex", an absolute script path or the absolute path of a program, and gives an error
// for anything else. Nothing is started here; the result is complete with arguments, PATH and
// working folder.
std::expected<platform::SpawnOptions, std::string> build_command(const Paths& paths, const std::string& program,
                                                                 const std::vector<std::string>& args) {
    // The arguments may hold secrets: callers log the masked command line.
    logger().debug("[runner] build_command: bin={}, {} args", program, args.size());
    platform::SpawnOptions opts;
    if (program == "korvex") {
        auto pieces = resolve_korvex(paths);
        if (!pieces) {
            logger().warn("[runner] 未找到已部署的 korvex 入口，不启动任何程序");
            // An incomplete deployment ends here; the name "korvex" is not tried as a command from
            // PATH.
            return std::unexpected(std::string(kNotDeployed));
        }
        logger().info("[runner] 使用已部署的 korvex 入口: node={}, mjs={}", pieces->node.string(),
                      pieces->entry.string());
        opts.argv = {pieces->node.string(), kNodeOption, pieces->entry.string()};
    } else if (is_script(program) && fs::path(program).is_absolute()) {
        auto node = script_node(paths);
        if (!node) return std::unexpected(std::string(kNoNode));
        logger().debug("[runner] JS 脚本模式: node={}, script={}", *node, program);
        opts.argv = {*node, kNodeOption, program};
    } else if (fs::path(program).is_absolute()) {
        logger().debug("[runner] 直接执行: bin={}", program);
        opts.argv = {program};
    } else {
        // A relative script such as "tool.mjs" ends here as well, since the script case above also
        // asks for an absolute path.
        return std::unexpected(fmt::format("{} is not an absolute path", program));
    }
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    // With the deployed Node.js folder in front, a child that looks up node by name meets that
    // copy before others on PATH.
    opts.path_env = child_path_env(paths);
    opts.cwd = child_folder(paths);
    return opts;
}

std::string log_excerpt(std::string_view text) {
    if (text.size() <= kExcerptBytes) return std::string(text);
    // The marker is added after the cut, so the result can be longer than kExcerptBytes. A text of
    // exactly 2000 bytes is returned whole.
    return utf8_prefix(text, kExcerptBytes) + "...(截断)";
}

// A line break ends a line and doesn't open another: "a\n" gives one line, "a\r\n\nb" gives "a",
// an empty line and "b", and an empty text gives none.
std::vector<std::string> split_output_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string line(text.substr(start, end - start));
        // The carriage return goes only as part of a line break; one at the very end of a text
        // without a final newline is kept.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// An error means that the command could not be built or started. A command that ran and failed
// still comes back as a value, so the caller has to test success.
std::expected<CliOutput, std::string> run_hidden_captured(const Paths& paths, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const Secrets& secrets) {
    auto cmd = build_command(paths, program, args);
    if (!cmd) return std::unexpected(fmt::format("Failed to execute {}: {}", program, cmd.error()));
    auto r = spawn_hidden(*cmd);
    if (!r) return std::unexpected(fmt::format("Failed to execute {}: {}", program, r.error()));
    // Whatever the caller does with the output, the keys it knows of and the
    // ones stored are already masked in it.
    const Secrets all = known_secrets(paths, secrets);
    r->out = mask_secrets(std::move(r->out), all);
    r->err = mask_secrets(std::move(r->err), all);
    return r;
}

std::expected<std::string, std::string> run_cmd(const Paths& paths, const std::vector<std::string>& args,
                                                const Secrets& secrets) {
    // Masked once and reused in the log lines below, so the raw arguments don't reach the log from
    // here.
    const std::string cmd = display_command_line(paths, "korvex", args, secrets);
    logger().info("[runner] run_cmd: {}", cmd);
    const Clock& clock = *real_clock();  // for the log line only
    auto start = clock.now();
    auto r = run_hidden_captured(paths, "korvex", args, secrets);
    if (!r) {
        // The start error passes through the caller's secrets before it is logged and returned.
        std::string e = mask_secrets(r.error(), secrets);
        logger().error("[runner] 执行 korvex 失败: {}", e);
        return std::unexpected(e);
    }
    double elapsed = seconds_since(clock, start);
    if (r->success) {
        // Masked before the excerpt is cut: a cut inside a key would show its first part.
        if (!trim_ascii(r->out).empty())
            logger().info("[runner] stdout:\n{}", log_excerpt(mask_secrets(r->out, secrets)));
        // Standard error of a successful run goes to the log only; the caller receives standard
        // output alone.
        if (!trim_ascii(r->err).empty())
            logger().warn("[runner] stderr:\n{}", log_excerpt(mask_secrets(r->err, secrets)));
        logger().info("[runner] 命令执行成功: cmd={}, 耗时={:.1f}s, stdout_len={}, stderr_len={}", cmd, elapsed,
                      r->out.size(), r->err.size());
        if (!secrets.empty()) return mask_secrets(std::move(r->out), secrets);
        // r->out is part of a larger object, so without std::move the text would be copied.
        return std::move(r->out);
    }
    // Colour codes are removed before this masking, so a key that was split by one is whole again
    // when it is compared. Standard output of a failed run is not part of the message.
    std::string message = mask_secrets(strip_ansi(trim_ascii(r->err)), secrets);
    logger().error("[runner] 命令执行失败: cmd={}, exit_code={}, 耗时={:.1f}s, stderr={}", cmd, exit_text(*r), elapsed,
                   message.empty() ? "<empty>" : message);
    return std::unexpected(message.empty() ? std::string(kNoErrorOutput) : message);
}

// Standard output is masked, shown and collected line by line as it arrives. Standard error is
// only stored during the run and goes through the same steps after the child has ended. An error
// text comes from a failed start or from the collected standard error.
std::expected<std::string, std::string> run_cmd_with_logs(const Context& ctx, const std::vector<std::string>& args,
                                                          const Secrets& secrets) {
    const std::string cmd = display_command_line(ctx.paths, "korvex", args, secrets);
    logger().info("[runner] run_cmd_with_logs: {}", cmd);
    auto start = ctx.clock->now();

    std::string collected_out;
    std::vector<std::string> err_lines;
    // A key wrapped over two lines is masked whole: a line that may end in
    // its first part waits for the next.
    SecretLineMasker out_masker(known_secrets(ctx.paths, secrets));
    auto out_lines = [&](const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            // Only the page gets the text without colour codes. The collected output keeps them,
            // along with blank lines that the page doesn't show, and each line in it ends in a
            // newline even if the last one had none.
            std::string stripped = strip_ansi(line);
            if (!trim_ascii(stripped).empty()) emit_deploy_line(*ctx.events, stripped);
            collected_out += line;
            collected_out += '\n';
        }
    };
    auto on_out = [&](const std::string& raw) {
        // A line that isn't valid UTF-8 is left out of both the page and the collected output.
        // push may return no line now and several later, which is why out_lines takes a list.
        if (is_valid_utf8(raw)) out_lines(out_masker.push(raw));
    };
    // Standard error is drained together with standard output, and its lines
    // reach the page after the standard-output lines.
    auto on_err = [&](const std::string& raw) {
        if (is_valid_utf8(raw)) err_lines.push_back(raw);
    };
    auto spawn = build_command(ctx.paths, "korvex", args);
    if (!spawn) return std::unexpected("Failed to spawn korvex: " + spawn.error());
    auto r = spawn_hidden_streaming(*spawn, on_out, on_err);
    if (!r) {
        std::string e = mask_secrets(r.error(), secrets);
        logger().error("[runner] 启动 korvex 子进程失败: {}", e);
        return std::unexpected("Failed to spawn korvex: " + e);
    }
    // Releases what the masker still holds back; without this call a final line that looks like
    // the start of a key would be lost. It runs before the loop over standard error, which keeps
    // standard output first on the page.
    out_lines(out_masker.finish());
    // A masker of its own keeps a held-back end of one stream from being joined to the start of
    // the other.
    SecretLineMasker err_masker(known_secrets(ctx.paths, secrets));
    std::vector<std::string> masked_err;
    for (const auto& raw : err_lines)
        for (auto& line : err_masker.push(raw)) masked_err.push_back(std::move(line));
    for (auto& line : err_masker.finish()) masked_err.push_back(std::move(line));
    std::string collected_err;
    for (const auto& line : masked_err) {
        std::string stripped = strip_ansi(line);
        // Unlike standard output, blank lines are dropped from the collected text too, so output
        // made only of blanks ends as an empty message and gets the fixed text below.
        if (trim_ascii(stripped).empty()) continue;
        emit_deploy_line(*ctx.events, stripped);
        collected_err += stripped;
        collected_err += '\n';
    }
    double elapsed = seconds_since(*ctx.clock, start);
    // The lines were handled in the callbacks, so the texts are emptied and the conversion is used
    // only for exit code, signal and success.
    r->out.clear();
    r->err.clear();
    CliOutput status = to_cli_output(*r);
    if (status.success) {
        logger().info("[runner] 命令执行成功: cmd={}, 耗时={:.1f}s, stdout_len={}, stderr_len={}", cmd, elapsed,
                      collected_out.size(), collected_err.size());
        return collected_out;
    }
    std::string message = trim_ascii(collected_err);
    logger().error("[runner] 命令执行失败: cmd={}, exit_code={}, 耗时={:.1f}s, stderr={}", cmd, exit_text(status),
                   elapsed, message.empty() ? "<empty>" : message);
    return std::unexpected(message.empty() ? std::string(kNoErrorOutput) : message);
}

// Joins the caller's secrets, the stored ones and those in the environment, in that order.
// Duplicates are kept, and the caller's list is not changed.
Secrets known_secrets(const Paths& paths, const Secrets& given) {
    Secrets all = given;
    for (auto& s : config::stored_secrets(paths)) all.push_back(std::move(s));
    // Keys handed to this program through its environment reach the tool too.
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv = *e;
        size_t eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        // Lower case lets MY_API_KEY match "_key". The underscore counts for most endings:
        // MY_TOKEN is taken, a variable named just TOKEN is not.
        std::string name = ascii_lower(kv.substr(0, eq));
        std::string_view value = kv.substr(eq + 1);
        // Very short values are left out, since masking a value of one letter would hit ordinary
        // text everywhere.
        if (value.size() < config::kMinStoredSecretBytes) continue;
        for (const char* end : {"_key", "apikey", "_token", "_secret", "_password"})
            if (name.ends_with(end)) {
                all.emplace_back(value);
                break;
            }
    }
    return all;
}

// Masks only the secrets it is given; a caller that wants stored keys covered has to pass the
// result of known_secrets. Text that is blank once its colour codes are gone sends no event.
void emit_cli_output_line(const Context& ctx, std::string_view text, const Secrets& secrets) {
    std::string stripped = strip_ansi(mask_secrets(std::string(text), secrets));
    if (trim_ascii(stripped).empty()) return;
    emit_deploy_line(*ctx.events, stripped);
}

}  // namespace halvane::korvex_sdk
