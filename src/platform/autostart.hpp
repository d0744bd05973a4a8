// Start at login: an XDG autostart entry that starts the program with
// "--minimized" when the user logs in.
//
// Threads: any thread; the calls touch only the entry's file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/paths.hpp"

namespace halvane::platform {

// <paths.config_home>/autostart/com.quollen.korvex.desktop
std::expected<std::filesystem::path, std::string> autostart_entry_path(const Paths& paths);

// Writes the entry for `program` (the running executable when empty).
std::expected<void, std::string> enable_autostart(const Paths& paths, const std::filesystem::path& program = {});
// Removes the entry; a missing entry is not an error.
std::expected<void, std::string> disable_autostart(const Paths& paths);
// True when the entry exists and is not hidden or disabled.
std::expected<bool, std::string> is_autostart_enabled(const Paths& paths);

// The Exec value that starts `program` with "--minimized", quoted by the
// desktop entry rules.
std::expected<std::string, std::string> autostart_exec_line(const std::filesystem::path& program);

}  // namespace halvane::platform
