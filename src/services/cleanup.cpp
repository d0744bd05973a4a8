/*
 * Takes an old Korvex set-up off the machine in six steps that share one Context, which supplies
 * the paths to work on and the event sink for progress lines. cleanup_korvex runs them in a fixed
 * order and adds up the counts they return. Failures inside a step go to the log or to a progress
 * line and the later steps still run; just one finding, a foreign program on the gateway port,
 * travels back to the caller as an error. Configuration folders are renamed to backups, while
 * install folders are deleted. The order matters because early steps read files that later ones
 * take away.
 */
#include "services/cleanup.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/logging.hpp"
#include "core/program_path.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "platform/safe_remove.hpp"
#include "platform/user_path.hpp"
#include "platform/user_services.hpp"
#include "services/config_backup.hpp"
#include "services/config_files.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/korvex_sdk/gateway.hpp"
#include "services/npm.hpp"
#include "services/user_path.hpp"

namespace halvane::cleanup {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::cleanup");
}

// Bytes that are not valid UTF-8 are replaced before lowering, so a unit name in any encoding can
// be compared. The result serves for matching alone; callers keep the raw name for acting on the
// unit.
std::string lower_lossy(const std::string& text) {
    return user_path::unicode_lower(to_lossy_utf8(text));
}

Json one(const char* name, Json value) {
    Json o = Json::object();
    o[name] = std::move(value);
    return o;
}

// Deletes one configuration or install candidate after settling what it
// really names; never the home folder, "/" or a folder holding home, and
// never anything behind a link.
std::expected<void, std::string> remove_candidate(const fs::path& candidate, const fs::path& home, bool force) {
    // The settled target is what gets deleted, not the candidate as written. A refusal from
    // removal_target returns at once, so `force` cannot override it: force only adds a second,
    // stronger attempt after an ordinary removal of an accepted target has failed.
    auto target = platform::removal_target(candidate, home);
    if (!target) return std::unexpected(target.error());
    auto r = platform::remove_tree(*target);
    if (!r && force) return platform::force_remove_tree(*target);
    return r;
}

// The globally installed package inside a Node.js folder, in either
// archive layout.
std::optional<fs::path> global_package_in(const fs::path& folder) {
    // The lib/node_modules layout is that of the Unix archives, plain node_modules that of the
    // Windows ones. The first that exists wins, so a folder holding both answers with the lib
    // path.
    for (const fs::path& p : {folder / "lib" / "node_modules" / "korvex", folder / "node_modules" / "korvex"})
        if (path_exists(p)) return p;
    return std::nullopt;
}

}  // namespace

// A relative home is treated like a missing one: paths built on it would resolve against the
// current directory, and the steps would then rename or delete there. The steps that need a home
// return 0 when this gives nothing.
std::optional<fs::path> user_home_dir(const Paths& paths) {
    const auto& home = paths.home;
    if (!home) return std::nullopt;
    fs::path p(*home);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// Works in two passes: first the holder of the gateway port, then the Korvex Node.js processes
// found by end_korvex_node_processes. The port comes from korvex.json, or is the default when that
// file gives no usable one, so this has to run while the configuration folder is still in place.
// The result is the number of Node.js processes ended plus one for a listener ended here.
uint32_t cleanup_processes(const Context& ctx, std::string* refused) {
    uint16_t port = config::read_gateway_port(ctx.paths);
    emit_deploy_log(*ctx.events, fmt::format("正在停止 Gateway 进程 (端口 {})...", port), "cleanup.gateway_stopping",
                    one("port", port));
    bool listener_killed = false;
    platform::Pid listener = 0;
    // At most one holder is acted on: entries without a pid are skipped, and every path past that
    // check leaves the loop.
    for (const auto& holder : korvex_sdk::port_holders(ctx.paths, port)) {
        // Pid 0 identifies no process; to the POSIX kill call it would mean the caller's own
        // process group.
        if (holder.pid == 0) continue;
        // Only an absolute program string counts as a path. "/opt/node/bin/node" is passed on as
        // the name "node" with that path, while a bare "node" is passed on as the name with an
        // empty path.
        fs::path exe = holder.program.starts_with("/") ? fs::path(holder.program) : fs::path();
        // Permission is asked before anything is ended. A refusal stops the work on the port, but
        // the Node.js pass below still runs.
        if (!korvex_sdk::may_end(ctx, {holder.pid, exe.empty() ? holder.program : exe.filename().string(), exe})) break;
        if (!holder.is_gateway) {
            // Another program on the gateway port is the user's: it stays.
            logger().warn("[cleanup] 端口 {} 被其他程序占用，未终止: PID={} ({})", port, holder.pid, holder.program);
            emit_deploy_log(
                *ctx.events,
                fmt::format("  ! 端口 {} 被其他程序占用，未终止: {} (PID {})", port, holder.program, holder.pid),
                "cleanup.port_held_by_other", Json{{"port", port}, {"program", holder.program}, {"pid", holder.pid}});
            // The pointer is null when a caller does not want the reason. Setting it does not stop
            // the clean-up; cleanup_korvex turns it into the result's error at the end.
            if (refused) *refused = korvex_sdk::foreign_holder_text(port, holder);
            break;
        }
        // Remembered before the kill, but handed to the next pass only if the kill succeeded. A
        // listener that survived is therefore not left out there and can still be found as a
        // Node.js process.
        listener = holder.pid;
        if (platform::kill_process(holder.pid)) {
            logger().info("[cleanup] 已终止端口 {} 上的进程 PID={}", port, holder.pid);
            listener_killed = true;
        }
        break;
    }
    if (listener_killed)
        emit_deploy_log(*ctx.events, fmt::format("  ✗ 已终止 Gateway 进程 (端口 {})", port), "cleanup.gateway_killed",
                        one("port", port));
    // The listener just ended may still be listed for a moment; it is
    // counted once.
    uint32_t n = korvex_sdk::end_korvex_node_processes(ctx, listener_killed ? listener : 0);
    if (n > 0) {
        emit_deploy_log(*ctx.events, fmt::format("  ✗ 已终止 {} 个 Korvex node 进程", n), "cleanup.node_killed",
                        one("count", n));
        // With a listener ended above and two further Node.js processes ended, this gives 3. The
        // listener was left out of n, so adding it does not count it twice.
        return n + (listener_killed ? 1 : 0);
    }
    if (listener_killed) return 1;
    emit_deploy_log(*ctx.events, "  ✓ 未发现运行中的 Korvex 进程", "cleanup.no_process");
    return 0;
}

// Looks through the Node.js folders below ~/vnqkorvex/tools and uninstalls the package with the
// npm that belongs to each one. It needs those folders intact, so it must run before
// cleanup_install_dirs deletes ~/vnqkorvex.
uint32_t cleanup_npm_global(const Context& ctx) {
    auto home = user_home_dir(ctx.paths);
    if (!home) return 0;
    fs::path tools = *home / "vnqkorvex" / "tools";
    std::error_code ec;
    fs::directory_iterator it;
    // The iterator is opened just for a real folder and with an error code, so neither a missing
    // nor an unreadable tools folder throws. Both end in the same "nothing found" line.
    if (is_directory_path(tools)) it = fs::directory_iterator(tools, ec);
    if (!is_directory_path(tools) || ec) {
        emit_deploy_log(*ctx.events, "  ✓ 未发现 npm 全局安装", "cleanup.no_npm");
        return 0;
    }
    uint32_t count = 0;
    // increment with an error code replaces ++, which would throw. A read error ends the walk and
    // keeps the count reached so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path folder = it->path();
        // Only Node.js folders are of interest: "node-v1" is looked into, while "git" or a plain
        // file named "node-v1.zip" is passed over.
        if (!folder.filename().string().starts_with("node-") || !is_directory_path(folder)) continue;
        auto package = global_package_in(folder);
        if (!package) continue;
        std::string shown = package->string();
        emit_deploy_log(*ctx.events, fmt::format("  发现 npm 全局安装: {}", to_lossy_utf8(shown)), "cleanup.npm_found",
                        one("path", to_lossy_utf8(shown)));
        // npm is looked up inside the same Node.js folder that holds the package, and that folder
        // is passed to the uninstall, so a different Node.js on the machine is not the one
        // addressed.
        auto node_dir = korvex_sdk::node_dir_in(folder);
        if (auto npm = node_dir ? install::find_npm_cli(*node_dir) : std::nullopt) {
            if (auto r = install::uninstall_global(*npm, folder, "korvex"); !r)
                logger().warn("[cleanup] npm uninstall 启动失败: {}", r.error());
            emit_deploy_log(*ctx.events, "  ✗ 已通过 npm uninstall -g 卸载", "cleanup.npm_uninstalled");
            ++count;
        }
        // These are the launchers npm places beside the package: in the folder itself on Windows,
        // in bin elsewhere. They are checked whether or not npm could be found above.
        for (const fs::path& f :
             {folder / "korvex", folder / "korvex.cmd", folder / "korvex.ps1", folder / "bin" / "korvex"}) {
            // Deliberately separate from the walk's own error code: a launcher that is missing or
            // cannot be removed must not end the loop over the Node.js folders.
            std::error_code ec;
            // symlink_status looks at the entry itself, so a launcher link whose target is already
            // gone is still found. remove then takes the link and not what it points to;
            // directories are left alone.
            auto st = fs::symlink_status(f, ec);
            if (!ec && fs::exists(st) && !fs::is_directory(st)) fs::remove(f, ec);
        }
    }
    if (count == 0) emit_deploy_log(*ctx.events, "  ✓ 未发现 npm 全局安装", "cleanup.no_npm");
    return count;
}

// Takes each existing candidate out of use by renaming it. Must run after cleanup_processes, which
// reads the gateway port from ~/.korvex, and after the saved install path has been read from the
// same folder.
uint32_t cleanup_config_dirs(const Context& ctx) {
    auto home = user_home_dir(ctx.paths);
    if (!home) return 0;
    std::vector<fs::path> candidates = {*home / ".korvex", *home / ".korvexrc", *home / "korvextest"};
    // The data folder is a candidate only when its parent is known; the three paths below home are
    // checked in any case.
    if (auto data = ctx.paths.data_home) candidates.push_back(*data / "korvex");
    uint32_t count = 0;
    // Taken once for the whole step, so the backups made by one run carry the same stamp and can
    // be recognised as belonging together.
    const auto now = std::chrono::system_clock::now();
    for (const auto& c : candidates) {
        if (!path_exists(c)) continue;
        std::string shown = to_lossy_utf8(c.string());
        // The user's settings, keys, channels and skills are kept: the folder
        // is taken out of use by a rename to a dated backup beside it.
        std::expected<fs::path, std::string> backup = platform::removal_target(c, *home);
        // `backup` first holds the settled target and then the path it was moved to. If settling
        // is refused nothing is moved, and its error reaches the failure branch below just like
        // one from the move.
        if (backup) backup = config_backup::move_aside(*backup, now);
        if (backup) {
            // Only the last component comes from the returned path. The folder part is the
            // candidate's own, so both paths in the line are spelled alike even if the settled
            // target is spelled differently.
            std::string saved = to_lossy_utf8((c.parent_path() / backup->filename()).string());
            emit_deploy_log(*ctx.events, fmt::format("  ✗ 移除配置目录: {} (已备份到 {})", shown, saved),
                            "cleanup.config_removed", Json{{"path", shown}, {"backup", saved}});
        } else {
            logger().warn("[cleanup] 备份配置目录失败 {}: {}", shown, backup.error());
            emit_deploy_log(*ctx.events, fmt::format("  ! 无法移走配置目录 {}: {}", shown, backup.error()),
                            "cleanup.config_move_failed", Json{{"path", shown}, {"error", backup.error()}});
        }
        ++count;
    }
    if (count == 0) emit_deploy_log(*ctx.events, "  ✓ 未发现配置目录", "cleanup.no_config");
    return count;
}

namespace {

// The saved install path as a deletion candidate: absolute, and named
// "vnqkorvex" once "." and ".." are settled.
std::optional<fs::path> saved_install_candidate(const std::optional<std::string>& saved) {
    // A NUL would cut the path short at the system call, so the folder acted on would differ from
    // the one checked here.
    if (!saved || saved->empty() || saved->find('\0') != std::string::npos) return std::nullopt;
    // Settled by text alone, without touching the disk, and before the name is checked.
    // "/data/x/../vnqkorvex/" becomes "/data/vnqkorvex/", loses its separator and is accepted.
    // "/data/vnqkorvex/.." becomes "/data/", whose last component is "data", and is refused;
    // checked unsettled, a path could mention the expected name and still lead elsewhere.
    fs::path p = fs::path(*saved).lexically_normal();
    if (!p.is_absolute()) return std::nullopt;
    if (p.filename().empty()) p = p.parent_path();  // a trailing separator
    if (p.filename() != "vnqkorvex") return std::nullopt;
    return p;
}

}  // namespace

uint32_t cleanup_install_dirs(const Context& ctx) {
    return cleanup_install_dirs(ctx, config::read_install_path(ctx.paths));
}

// Builds the candidate list, then sizes, reports and removes each one that exists.
// remove_candidate applies the home folder and link rules to all of them, the saved path included.
uint32_t cleanup_install_dirs(const Context& ctx, const std::optional<std::string>& saved_install_path) {
    auto home = user_home_dir(ctx.paths);
    if (!home) return 0;
    std::vector<fs::path> candidates = {*home / "vnqkorvex", ctx.paths.system_install_dir};
    if (auto saved = saved_install_candidate(saved_install_path)) {
        bool known = false;
        // Compared in normal form, since the saved path has been normalised already. Listing it
        // twice would try and report a folder again when its first removal failed.
        for (const auto& c : candidates) known = known || c.lexically_normal() == *saved;
        if (!known) candidates.push_back(*saved);
    }
    uint32_t count = 0;
    for (const auto& c : candidates) {
        if (!path_exists(c)) continue;
        // A link is measured as itself: what lies behind it is not removed.
        std::error_code ec;
        bool is_link = fs::is_symlink(fs::symlink_status(c, ec));
        // Measured before the removal, as nothing is left to measure afterwards. 157286400 bytes
        // divided by 1048576 is shown as "150.0".
        double mb = static_cast<double>(is_link ? 0 : platform::tree_size_bytes(c)) / 1048576.0;
        std::string shown = to_lossy_utf8(c.string());
        std::string size = fmt::format("{:.1f}", mb);
        Json params = Json::object();
        params["path"] = shown;
        params["size"] = size;
        emit_deploy_log(*ctx.events, fmt::format("  ✗ 删除安装目录: {} ({} MB)", shown, size),
                        "cleanup.install_removed", params);
        // Force is on here, so a failed ordinary removal gets the second attempt. The entry is
        // looked for again even after a reported success, so leftovers are logged too; the error
        // text is read only when there is one.
        if (auto r = remove_candidate(c, *home, true); !r || entry_exists(c))
            logger().warn("[cleanup] 删除安装目录失败: {}{}", shown, r ? "" : " (" + r.error() + ")");
        ++count;
    }
    if (count == 0) emit_deploy_log(*ctx.events, "  ✓ 未发现安装目录", "cleanup.no_install");
    return count;
}

// Removes the user service units whose name contains "korvex". If the units cannot be listed, the
// step logs that and goes on with an empty list.
uint32_t cleanup_scheduled_tasks(const Context& ctx) {
    uint32_t count = 0;
    auto units = platform::list_user_units(ctx.paths);
    if (!units) logger().warn("[cleanup] 无法列出用户服务: {}", units.error());
    // The conditional produces a vector of its own, which the range-for keeps alive until the loop
    // ends.
    for (const auto& name : units ? *units : std::vector<std::string>{}) {
        std::string shown = to_lossy_utf8(name);
        // Matches anywhere in the name and in any case, so "My-Korvex.service" is included. The
        // raw name, not the readable one, is passed to the removal, because the readable form may
        // differ from the real name.
        if (lower_lossy(name).find("korvex") == std::string::npos) continue;
        emit_deploy_log(*ctx.events, fmt::format("  ✗ 删除计划任务: {}", shown), "cleanup.task_removed",
                        one("name", shown));
        if (auto r = platform::remove_user_unit(ctx.paths, name); !r)
            logger().warn("[cleanup] 删除计划任务失败 {}: {}", shown, r.error());
        ++count;
    }
    if (count == 0) emit_deploy_log(*ctx.events, "  ✓ 未发现相关计划任务", "cleanup.no_tasks");
    return count;
}

// Splits the stored PATH at semicolons, drops the entries mentioning korvex and writes the rest
// back in the same order. Nothing is written when no entry matches.
uint32_t cleanup_path_entries(const Context& ctx) {
    auto stored = platform::read_user_path(ctx.paths);
    if (!stored && stored.error().cannot_open) {
        emit_deploy_log(*ctx.events, "  ✓ 无法读取 PATH 注册表", "cleanup.path_unreadable");
        return 0;
    }
    // A value that is not text is left alone, as if empty.
    std::string text = stored ? stored->text : std::string();
    std::vector<std::string> kept, removed;
    size_t start = 0;
    // Empty pieces are kept, so the untouched part of the value survives as it was:
    // "C:\A;C:\Korvex\bin;" splits into three pieces, the last one empty, and is joined again as
    // "C:\A;". An empty text still gives one empty piece.
    while (true) {
        size_t end = text.find(';', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A substring test, so entries below the "vnqkorvex" folder match as well.
        if (user_path::unicode_lower(piece).find("korvex") != std::string::npos)
            removed.push_back(piece);
        else
            kept.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (removed.empty()) {
        emit_deploy_log(*ctx.events, "  ✓ PATH 中无 korvex 相关条目", "cleanup.no_path");
        return 0;
    }
    for (const auto& r : removed)
        emit_deploy_log(*ctx.events, fmt::format("  ✗ 移除 PATH 条目: {}", r), "cleanup.path_removed", one("entry", r));
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) joined += ';';
        joined += kept[i];
    }
    // stored is known to hold a value here: without one the text was empty, no entry could match
    // and the function returned above. The value's type is passed back as it was read, so only its
    // text changes.
    if (auto w = platform::write_user_path(ctx.paths, joined, stored->type); !w)
        logger().warn("[cleanup] 写入 PATH 失败: {}", w.error());
    platform::broadcast_environment_change();
    return static_cast<uint32_t>(removed.size());
}

// Processes go first, while the port can still be read from the configuration. npm goes before the
// install folders, because it runs from the Node.js kept inside them.
CleanupResult cleanup_korvex(const Context& ctx) {
    const std::string rule(40, '=');
    emit_deploy_line(*ctx.events, rule);
    emit_deploy_log(*ctx.events, "   开始清理旧的 Korvex 环境", "cleanup.start_title");
    emit_deploy_line(*ctx.events, rule);
    // Read now: step 3 removes the configuration folder that holds it.
    auto saved_install_path = config::read_install_path(ctx.paths);
    uint32_t total = 0;
    emit_deploy_log(*ctx.events, "[1/6] 停止 Korvex 进程...", "cleanup.step_stop_process");
    std::string refused;
    total += cleanup_processes(ctx, &refused);
    emit_deploy_log(*ctx.events, "[2/6] 卸载 npm 全局包...", "cleanup.step_uninstall_npm");
    total += cleanup_npm_global(ctx);
    emit_deploy_log(*ctx.events, "[3/6] 清理配置和数据目录...", "cleanup.step_clean_config");
    total += cleanup_config_dirs(ctx);
    emit_deploy_log(*ctx.events, "[4/6] 清理安装目录...", "cleanup.step_clean_install");
    total += cleanup_install_dirs(ctx, saved_install_path);
    emit_deploy_log(*ctx.events, "[5/6] 清理计划任务...", "cleanup.step_clean_tasks");
    total += cleanup_scheduled_tasks(ctx);
    emit_deploy_log(*ctx.events, "[6/6] 清理 PATH 环境变量...", "cleanup.step_clean_path");
    total += cleanup_path_entries(ctx);
    emit_deploy_line(*ctx.events, rule);
    if (total > 0)
        emit_deploy_log(*ctx.events, fmt::format("✅ 清理完成！共清理 {} 项", total), "cleanup.done_cleaned",
                        one("count", total));
    else
        emit_deploy_log(*ctx.events, "✅ 环境干净，无需清理", "cleanup.done_clean");
    emit_deploy_line(*ctx.events, "");
    CleanupResult result;
    result.total_cleaned = total;
    // A foreign program on the port marks the result as failed although all six steps have run, so
    // total_cleaned is meaningful next to an error.
    if (!refused.empty()) {
        result.success = false;
        result.error = refused;
    }
    return result;
}

}  // namespace halvane::cleanup
