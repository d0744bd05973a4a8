// Well-known folders.
//
// Threads: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvane::platform {

inline constexpr const char* kAppIdentifier = "com.quollen.korvex";

// HOME when set and valid text, else USERPROFILE; used unchanged.
std::optional<std::string> home_dir();

// The user's profile folder, the one that holds per-user caches such as the
// machine identifier's (USERPROFILE on Windows): $HOME, used unchanged when
// set and valid text; nullopt otherwise.
std::optional<std::string> profile_dir();

// $XDG_DATA_HOME, else ~/.local/share (plays LocalAppData and AppData).
std::optional<std::filesystem::path> data_home();

// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> config_home();

// The application folder: data_home()/com.quollen.korvex.
std::optional<std::filesystem::path> app_data_dir();

// The log folder: app_data_dir()/logs.
std::optional<std::filesystem::path> log_dir();

// The system temporary folder ($TMPDIR, else /tmp).
std::filesystem::path system_temp_dir();

// A per-user private folder (mode 0700) under the system temporary folder,
// created when missing: the place for our temporary files.
std::filesystem::path private_temp_dir();

// The folder that holds the running executable.
std::optional<std::filesystem::path> program_dir();

}  // namespace halvane::platform
