// Scheduled background work of the user: on this system the user service
// units of systemd, kept as unit files under
// <paths.config_home>/systemd/user (default ~/.config/systemd/user).
//
// Threads: any thread but the GTK main thread (systemctl is waited for).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace halvane::platform {

// The folder of the user's own unit files; nullopt without a home folder.
std::optional<std::filesystem::path> user_unit_dir(const Paths& paths);

// The names of the unit files (files and links, not folders) directly in
// the unit folder, in listing order. An error when the folder exists but
// cannot be listed; an empty list when it does not exist.
std::expected<std::vector<std::string>, std::string> list_user_units(const Paths& paths);

// Stops and disables the unit (systemctl --user, skipped when systemctl is
// not installed; its failures are tolerated), deletes its unit file and the
// links to it in the unit folder's *.wants / *.requires folders (links are
// removed as links), then reloads the user manager. The error names the
// first file that could not be deleted.
std::expected<void, std::string> remove_user_unit(const Paths& paths, const std::string& name);

}  // namespace halvane::platform
