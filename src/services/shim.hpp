// The command shim: a small launcher named korvex in the shim folder that
// runs the deployed Korvex entry script with Node.js, so that the word
// korvex works in any terminal once the folder is on the user's PATH.
//
// Threads: any thread; the calls write or remove the shim's files (atomic writes
// under their lock); the text helpers are pure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/paths.hpp"

namespace halvane::shim {

// The launcher's file name in the shim folder (a POSIX shell script).
inline constexpr const char* kShimFileName = "korvex";

// The Windows batch launcher korvex.cmd, byte for byte: "@echo off" and one
// line running node (the node.exe beside the shim when `node_beside` is set,
// else the first node on PATH) with the entry script and every argument.
std::string windows_shim_text(bool node_beside, const std::string& entry_text);

// The POSIX launcher: runs node (the one beside the script when
// `node_beside` is set, else the first on PATH) with the entry script and
// every argument. The entry path is quoted so that no byte of it is ever
// read as shell syntax.
std::string posix_shim_text(bool node_beside, const std::string& entry_path);

// Quotes a text as one shell word (single quotes, embedded quotes escaped).
std::string shell_quote(const std::string& text);

// Writes the launcher for `entry` into `folder` (created with its missing
// parents), replacing an earlier one, mode 0755.
std::expected<void, std::string> write_shim(const std::filesystem::path& folder, bool node_beside,
                                            const std::filesystem::path& entry);

// Looks up the deployed entry script and writes the launcher for it.
std::expected<void, std::string> create_shim(const Paths& paths, const std::filesystem::path& folder, bool node_beside);

// Deletes the launcher when it exists; the folder itself stays.
std::expected<void, std::string> remove_shim(const std::filesystem::path& folder);

// Whether any entry named like the launcher exists in the folder.
bool shim_exists(const std::filesystem::path& folder);

}  // namespace halvane::shim
