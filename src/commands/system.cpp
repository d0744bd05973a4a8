#include "commands/system.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/flags.hpp"
#include "platform/disks.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"

namespace halvane::system_commands {

std::string platform_key() {
    struct utsname u{};
    std::string arch = "x64";
    if (::uname(&u) == 0) {
        std::string m = u.machine;
        if (m == "aarch64" || m == "arm64") arch = "arm64";
        else if (m == "armv7l") arch = "armv7l";
        else if (m == "i686" || m == "i386") arch = "x86";
    }
    return "linux-" + arch;
}

std::string disk_info_json() {
    std::vector<platform::DiskEntry> kept;
    for (auto& d : platform::list_disks())
        if (!d.mount_point.empty() && d.mount_point[0] == '/' && !d.removable) kept.push_back(d);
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
    try {
        return arr.dump();
    } catch (...) {
        return "[]";
    }
}

void register_commands(CommandTable& table) {
    table.add("greet", Mode::Sync, [](const Args& a) -> Outcome {
        auto name = a.get<std::string>("name");
        return OJson(fmt::format("Hello, {}! Welcome to Korvex!", name));
    });
    table.add("request_exit", Mode::Sync, [](const Args&) -> Outcome {
        flags::exit_requested.exchange(true);
        return ok_null();
    });
    table.add("get_app_version", Mode::Sync, [](const Args&) -> Outcome { return OJson(HALVANE_VERSION); });
    table.add("get_platform_key", Mode::Sync, [](const Args&) -> Outcome { return OJson(platform_key()); });
    table.add("is_devtools_enabled", Mode::Sync,
              [](const Args&) -> Outcome { return OJson(flags::devtools_enabled.load()); });
    table.add("is_skip_npm_install", Mode::Sync,
              [](const Args&) -> Outcome { return OJson(flags::skip_npm_install.load()); });
    table.add("cancel_download", Mode::Sync, [](const Args&) -> Outcome {
        flags::download_cancelled.exchange(true);
        return ok_null();
    });
    table.add("get_home_dir", Mode::Sync, [](const Args&) -> Outcome {
        auto home = platform::home_dir();
        if (!home) return fail("Failed to get user home directory");
        return OJson(*home);
    });
    table.add("get_disk_info", Mode::Sync, [](const Args&) -> Outcome { return OJson(disk_info_json()); });
    table.add("open_directory", Mode::Sync, [](const Args& a) -> Outcome {
        auto path = a.get<std::string>("path");
        struct stat st{};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail(fmt::format("Directory does not exist: {}", path));
        if (auto r = platform::open_with_default(path); !r) return fail(r.error());
        return ok_null();
    });
}

}  // namespace halvane::system_commands
