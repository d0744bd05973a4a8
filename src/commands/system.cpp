/*
 * Answers small questions about the program and the machine, raises the exit and cancel flags, and
 * opens a folder through the desktop. The flags are process-wide: request_exit and cancel_download
 * only set one and return, so the actual stopping is up to the code that reads it. Handlers that
 * just read a value already in memory ask for Lane::Memory, while open_directory goes to
 * Lane::Programs because it waits for another program.
 */
#include "commands/system.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/flags.hpp"
#include "platform/disks.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/sysinfo.hpp"

namespace halvane::system_commands {

std::string platform_key() {
    return "linux-" + platform::machine_arch();
}

std::string disk_info_json(const Context& ctx) {
    std::vector<platform::DiskEntry> kept;
    // An entry needs an absolute mount point and must not be removable; the others do not reach
    // the page.
    for (auto& d : platform::list_disks(ctx.paths, ctx.mounts()))
        if (!d.mount_point.empty() && d.mount_point[0] == '/' && !d.removable) kept.push_back(d);
    // Largest free space first. The sort is stable, so free sizes 10, 50, 10 become 50, 10, 10
    // with the two equal disks still in the order list_disks gave them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.free_bytes > b.free_bytes; });
    OJson arr = OJson::array();
    for (const auto& d : kept) {
        OJson o;
        o["free_bytes"] = d.free_bytes;
        o["mount_point"] = d.mount_point;
        o["total_bytes"] = d.total_bytes;
        arr.push_back(std::move(o));
    }
    // dump throws on text that is not valid UTF-8, which a mount point may contain. The page then
    // gets an empty list, which it can still parse.
    try {
        return arr.dump();
    } catch (...) {
        return "[]";
    }
}

namespace {
struct GreetArgs {
    std::string name;
    static constexpr auto fields() { return std::tuple{field("name", &GreetArgs::name)}; }
};
struct OpenDirectoryArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple{field("path", &OpenDirectoryArgs::path)}; }
};
}  // namespace

void register_commands(CommandTable& table) {
    table.add("greet", Mode::Sync, [](const GreetArgs& a) -> Result<std::string> {
        return fmt::format("Hello, {}! Welcome to Korvex!", a.name);
    });
    table.add("request_exit", Mode::Sync, []() -> Result<void> {
        // The old value is not needed, so a repeated request changes nothing.
        flags::exit_requested.exchange(true);
        return {};
    });
    table.add(
        "get_app_version", Mode::Sync, []() -> Result<std::string> { return std::string(HALVANE_VERSION); },
        Lane::Memory);
    table.add("get_platform_key", Mode::Sync, []() -> Result<std::string> { return platform_key(); });
    table.add(
        "is_devtools_enabled", Mode::Sync, []() -> Result<bool> { return flags::devtools_enabled.load(); },
        Lane::Memory);
    table.add(
        "is_skip_npm_install", Mode::Sync, []() -> Result<bool> { return flags::skip_npm_install.load(); },
        Lane::Memory);
    table.add("cancel_download", Mode::Sync, []() -> Result<void> {
        // The flag is not tied to one particular download, and this command does not lower it
        // again.
        flags::download_cancelled.exchange(true);
        return {};
    });
    table.add(
        "get_home_dir", Mode::Sync,
        [](const Context& ctx) -> Result<std::string> {
            // A missing home folder becomes an error, since an empty text could be taken for a
            // path.
            const auto& home = ctx.paths.home;
            if (!home) return fail("Failed to get user home directory", ErrorCode::Io);
            return *home;
        },
        Lane::Memory);
    table.add("get_disk_info", Mode::Sync,
              [](const Context& ctx) -> Result<std::string> { return disk_info_json(ctx); });
    table.add(
        "open_directory", Mode::Sync,
        [](const Context& ctx, const OpenDirectoryArgs& a) -> Result<void> {
            // A NUL would open the folder named by the text before it.
            if (a.path.find('\0') != std::string::npos)
                return fail("Invalid path: contains a NUL character", ErrorCode::Argument);
            // With an error code passed in, exists answers false instead of throwing when a path
            // cannot be examined, so such a path gets the same message as a missing one.
            std::error_code ec;
            if (a.path.empty() || !std::filesystem::exists(a.path, ec))
                return fail(fmt::format("Directory does not exist: {}", a.path), ErrorCode::Io);
            // A failing opener carries Process, which sets it apart from the Io of a missing path.
            return with_code(ctx.open(a.path), ErrorCode::Process);
        },
        Lane::Programs);
}

}  // namespace halvane::system_commands
