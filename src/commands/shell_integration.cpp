/*
 * Switches the command shim and the PATH entry for its folder on or off together, reports whether
 * each is in place, and opens a terminal with a prepared PATH. The public functions first ask
 * korvex_sdk::shim_bin_dir for the folder; without one, the two actions fail with the same message
 * and the status stays false for both parts. The lasting state is the shim on disk and the stored
 * user PATH, so the status is read anew on each call.
 */
#include "commands/shell_integration.hpp"

#include <fmt/format.h>

#include "core/events.hpp"
#include "platform/fileio.hpp"
#include "platform/user_path.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "services/shim.hpp"
#include "services/terminal.hpp"
#include "services/user_path.hpp"

namespace halvane::shell_integration {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoInstallDir = "找不到安装目录，请确认 Korvex 已完成部署";

// canonical needs an existing path. For a missing folder it reports through ec instead of
// throwing, and the path comes back unchanged.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    return ec ? p : real;
}

// Drops the shim folder (and blank entries) from the stored user PATH,
// keeping every other entry as stored, in its order, and the value's type.
std::expected<void, std::string> unregister_folder(const Paths& paths, const fs::path& folder) {
    auto stored = platform::read_user_path(paths);
    // cannot_open only picks the message; either way the function leaves before the write, so the
    // stored value stays as it was.
    if (!stored) {
        if (stored.error().cannot_open) return std::unexpected(fmt::format("打开注册表失败: {}", stored.error().text));
        // A value that exists but is not text is never replaced.
        return std::unexpected(fmt::format("清理 PATH 注册表失败: {}", stored.error().text));
    }
    // Enabling registered the folder in its canonical form; both forms go.
    std::string lowered = user_path::unicode_lower(to_lossy_utf8(folder.string()));
    std::string lowered_real = user_path::unicode_lower(to_lossy_utf8(canonical_or_same(folder).string()));
    std::string joined;
    bool first = true;
    size_t start = 0;
    const std::string& text = stored->text;
    // Walks the entries between semicolons. For "/a;/s;/b" and the folder /s: start 0, end 2 keeps
    // /a; start 3, end 5 drops /s; start 6 finds no further semicolon and keeps /b, giving
    // "/a;/b".
    while (true) {
        size_t end = text.find(';', start);
        std::string_view entry =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An entry stays only if it differs from both forms of the folder. The stored spelling is
        // what gets appended, so kept entries do not change case.
        if (user_path::path_entry_differs(lowered, entry) && user_path::path_entry_differs(lowered_real, entry)) {
            // The separator goes before each kept entry but the first, so dropping an entry at
            // either end leaves no stray semicolon.
            if (!first) joined += ';';
            joined += entry;
            first = false;
        }
        // The last entry has no semicolon after it, so the loop may end only once that entry has
        // been handled.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (auto w = platform::write_user_path(paths, joined, stored->type); !w)
        return std::unexpected(fmt::format("清理 PATH 注册表失败: {}", w.error()));
    // Comes after the write, so that whoever reacts to the broadcast reads the new value.
    platform::broadcast_environment_change();
    return {};
}

}  // namespace

// The shim comes first in both directions: if it cannot be written or removed, the call ends and
// PATH is not touched. Each log line is sent only after its step has succeeded.
std::expected<void, std::string> setup_shell_integration(const Context& ctx, bool enable) {
    auto dir = korvex_sdk::shim_bin_dir(ctx.paths);
    if (!dir) return std::unexpected(std::string(kNoInstallDir));
    if (enable) {
        if (auto r = shim::create_shim(ctx.paths, dir->folder, dir->is_node_dir); !r) return std::unexpected(r.error());
        emit_deploy_log(*ctx.events, "✅ 已生成 korvex 启动脚本", "shell.shim_created");
        if (auto r = user_path::ensure_path_env(ctx, to_lossy_utf8(dir->folder.string())); !r)
            return std::unexpected(fmt::format("PATH 注册失败: {}", r.error()));
        return {};
    }
    if (auto r = shim::remove_shim(dir->folder); !r) return std::unexpected(r.error());
    emit_deploy_log(*ctx.events, "✅ 已删除 korvex 启动脚本", "shell.shim_removed");
    if (auto r = unregister_folder(ctx.paths, dir->folder); !r) return r;
    emit_deploy_log(*ctx.events, "✅ 已从系统 PATH 中移除", "shell.path_removed");
    return {};
}

ShellIntegrationStatus get_shell_integration_status(const Paths& paths) {
    ShellIntegrationStatus s;
    auto dir = korvex_sdk::shim_bin_dir(paths);
    if (!dir) return s;
    // Either spelling counts as registered, matching unregister_folder, which drops both. The
    // canonical form is looked up only if the first lookup finds nothing.
    s.path_registered = user_path::is_dir_in_user_path(paths, dir->folder) ||
                        user_path::is_dir_in_user_path(paths, canonical_or_same(dir->folder));
    s.shim_exists = shim::shim_exists(dir->folder);
    return s;
}

// Leaves the stored PATH alone: the window is given its own PATH value. An existing shim is kept
// as it is, and only a missing one is written.
std::expected<void, std::string> open_terminal(const Paths& paths) {
    auto dir = korvex_sdk::shim_bin_dir(paths);
    if (!dir) return std::unexpected(std::string(kNoInstallDir));
    std::string path_value = terminal::terminal_path_value(dir->folder);
    // The terminal opens even when the shim cannot be written.
    if (!shim::shim_exists(dir->folder)) (void)shim::create_shim(paths, dir->folder, dir->is_node_dir);
    return terminal::open_terminal_window(paths, path_value, dir->folder);
}

namespace {
struct SetupArgs {
    bool enable = false;
    static constexpr auto fields() { return std::tuple{field("enable", &SetupArgs::enable)}; }
};
}  // namespace

// Setup failures carry Io and terminal failures Process, so the page can tell them apart by code;
// the status query has no failure path.
void register_commands(CommandTable& table) {
    table.add("setup_shell_integration", Mode::Async, [](const Context& ctx, const SetupArgs& a) -> Result<void> {
        return with_code(setup_shell_integration(ctx, a.enable), ErrorCode::Io);
    });
    table.add("get_shell_integration_status", Mode::Async, [](const Context& ctx) -> Result<ShellIntegrationStatus> {
        return get_shell_integration_status(ctx.paths);
    });
    table.add("open_terminal", Mode::Async, [](const Context& ctx) -> Result<void> {
        return with_code(open_terminal(ctx.paths), ErrorCode::Process);
    });
}

}  // namespace halvane::shell_integration
