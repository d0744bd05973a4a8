// Installing Node.js and the Korvex package from downloaded archives, and the
// small lookups the installation needs (npm itself: services/npm.hpp).
//
// Threads: any thread but the GTK main thread: an installation unpacks
// archives and waits for npm, reporting "deploy:log" lines through the
// context's event sink as it goes; the lookups only read folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "platform/context.hpp"
#include "services/npm.hpp"

namespace halvane::install {

// The answer of the two installation commands; a failure is the command's
// error text, never a result with success false.
struct InstallResult {
    bool success = true;
    std::string path;
    std::optional<std::string> error;
    static constexpr auto fields() {
        return std::tuple{field("success", &InstallResult::success), field("path", &InstallResult::path),
                          field("error", &InstallResult::error)};
    }
};

// The first folder (in listing order) whose name begins with "node-" and that
// holds bin/node (looked for first) or node.exe: that file's path as text.
std::optional<std::string> find_node_binary(const std::filesystem::path& folder);

// The Korvex entry script seen from a Node.js folder (the folder holding the
// node binary): korvex/package/korvex.mjs in the tools folder beside the
// Node.js distribution, else the entry of a global npm install into it.
std::optional<std::string> korvex_entry_from_node_dir(const std::filesystem::path& node_dir);

// The first executable file of that name on the process PATH.
std::optional<std::string> find_in_path(const std::string& name);

// The two installation routines behind the commands of the same name.
std::expected<InstallResult, std::string> silent_install_node(const Context& ctx, const std::string& archive_path,
                                                              const std::string& install_dir);
std::expected<InstallResult, std::string> silent_install_korvex(const Context& ctx, const std::string& archive_path,
                                                                const std::string& install_dir,
                                                                const std::string& node_path,
                                                                const std::optional<std::string>& deps_archive_path,
                                                                bool skip_npm_install);

}  // namespace halvane::install
