// Removal of an old Korvex set-up: running gateway and Korvex Node.js
// processes, a Korvex package installed globally with the deployed npm, the
// configuration and data folders, the install folders, the gateway's user
// service units and the PATH entries. Each step reports what it finds as
// "deploy:log" lines, never fails and answers how many things it cleaned.
//
// Threads: any thread but the GTK main thread: the steps end processes, wait
// for npm and systemctl and remove whole trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "core/json.hpp"
#include "platform/context.hpp"

namespace halvane::cleanup {

struct CleanupResult {
    bool success = true;
    uint32_t total_cleaned = 0;
    std::optional<std::string> error;

    static constexpr auto fields() {
        return std::tuple{field("success", &CleanupResult::success),
                          field("total_cleaned", &CleanupResult::total_cleaned), field("error", &CleanupResult::error)};
    }
};

// Ends the deployed gateway on the gateway port and the Korvex Node.js
// processes. Another program holding the port is left running, reported as a
// line and, through `refused`, as the cleanup's error.
uint32_t cleanup_processes(const Context& ctx, std::string* refused = nullptr);
uint32_t cleanup_npm_global(const Context& ctx);
uint32_t cleanup_config_dirs(const Context& ctx);
// Step 4: ~/vnqkorvex and the fixed system folder (ctx.paths), then the saved install
// path when its last component is "vnqkorvex" (any other saved path is never
// deleted). cleanup_korvex reads the saved path before step 3 removes the
// configuration folder that holds it; the overload without it reads it now.
uint32_t cleanup_install_dirs(const Context& ctx, const std::optional<std::string>& saved_install_path);
uint32_t cleanup_install_dirs(const Context& ctx);
uint32_t cleanup_scheduled_tasks(const Context& ctx);
uint32_t cleanup_path_entries(const Context& ctx);

// The six steps in order, framed by the banner lines. Processes are ended
// only where ctx.may_end_process allows too.
CleanupResult cleanup_korvex(const Context& ctx);

// The home folder the steps work below: HOME, else USERPROFILE, and only
// when it is an absolute path.
std::optional<std::filesystem::path> user_home_dir(const Paths& paths);

}  // namespace halvane::cleanup
