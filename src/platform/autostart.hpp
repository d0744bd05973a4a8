// Start at login: an XDG autostart entry that starts the program with
// "--minimized" when the user logs in.
//
// Threads: any thread; the calls touch only the entry's file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace halvane::platform {

// $XDG_CONFIG_HOME/autostart/com.quollen.korvex.desktop
std::expected<std::filesystem::path, std::string> autostart_entry_path();

// Writes the entry for `program` (the running executable when empty).
std::expected<void, std::string> enable_autostart(const std::filesystem::path& program = {});
// Removes the entry; a missing entry is not an error.
std::expected<void, std::string> disable_autostart();
// True when the entry exists and is not hidden or disabled.
std::expected<bool, std::string> is_autostart_enabled();

// The Exec value that starts `program` with "--minimized", quoted by the
// desktop entry rules.
std::expected<std::string, std::string> autostart_exec_line(const std::filesystem::path& program);

}  // namespace halvane::platform
