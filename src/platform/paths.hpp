// Well-known folders.
//
// `Paths` is one context's view of them (platform/context.hpp): read from
// the environment once, when the program, halvane_invoke or a test builds
// its context (`Paths::from_environment()`); services take them from the
// call's context and never read the environment for them. Child programs
// still get the environment itself.
//
// Threads: a Paths value is not changed once calls read it; any thread may
// read it. The free functions: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvane::platform {

inline constexpr const char* kAppIdentifier = "com.quollen.korvex";

}  // namespace halvane::platform

namespace halvane {

struct Paths {
    // HOME when set and valid text, else USERPROFILE; used unchanged.
    std::optional<std::string> home = std::nullopt;
    // The user's profile folder, the one that holds per-user caches such as
    // the machine identifier's (USERPROFILE on Windows): $HOME, used
    // unchanged when set and valid text.
    std::optional<std::string> profile = std::nullopt;
    // $XDG_DATA_HOME (absolute), else <home>/.local/share (plays LocalAppData
    // and AppData).
    std::optional<std::filesystem::path> data_home = std::nullopt;
    // $XDG_CONFIG_HOME (absolute), else <home>/.config.
    std::optional<std::filesystem::path> config_home = std::nullopt;
    // The application folder: <data_home>/com.quollen.korvex.
    std::optional<std::filesystem::path> app_data = std::nullopt;
    // The log folder: <app_data>/logs.
    std::optional<std::filesystem::path> logs = std::nullopt;
    // The system temporary folder ($TMPDIR, else /tmp).
    std::filesystem::path temp = "/tmp";
    // The install folder at the root of the system disk.
    std::filesystem::path system_install_dir = "/vnqkorvex";
    // The registry-like value store's files when set (HALVANE_REGISTRY_FILE,
    // HALVANE_MACHINE_REGISTRY_FILE; tests); otherwise platform/registry.hpp
    // keeps them in its own places.
    std::optional<std::filesystem::path> registry_file = std::nullopt;
    std::optional<std::filesystem::path> machine_registry_file = std::nullopt;

    // The folders as the environment gives them now.
    static Paths from_environment();
};

namespace platform {

// A per-user private folder (mode 0700) under `paths.temp`, created when
// missing: the place for our temporary files.
std::filesystem::path private_temp_dir(const Paths& paths);

// The folder that holds the running executable.
std::optional<std::filesystem::path> program_dir();

}  // namespace platform

}  // namespace halvane
