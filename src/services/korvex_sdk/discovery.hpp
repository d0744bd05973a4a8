// Finds what running the Korvex tool needs: the deployed Node.js folder, a
// node executable, the Korvex entry script, the PATH value for children and
// the folder of the command shim. Every call looks at the disk afresh;
// nothing is cached, so a deployment or cleanup is seen at the next call.
// Absence is a result: no operation fails and none creates anything.
//
// Threads: any thread; the calls only look at the disk (and the program's PATH
// under its lock).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.hpp"

namespace halvane::korvex_sdk {

// Placed between node and the entry script in every Korvex run.
inline constexpr const char* kNodeOption = "--disable-warning=ExperimentalWarning";

// The Node.js folder inside an unpacked "node-*" folder, knowing both
// archive layouts: the folder itself when it holds node.exe directly
// (Windows layout), its bin sub-folder when that holds a file named node
// (Unix layout); none otherwise.
std::optional<std::filesystem::path> node_dir_in(const std::filesystem::path& unpacked);

// The node executable this platform can run from a Node.js folder, when it
// exists there.
std::optional<std::filesystem::path> node_executable_in(const std::filesystem::path& node_dir);

// The first "node-*" folder of the tools folder (in listing order) that
// holds a Node.js, as given by node_dir_in.
std::optional<std::filesystem::path> find_deployed_node_dir(const Paths& paths);

// The first node executable over the entries of the current PATH.
std::optional<std::filesystem::path> find_node_in_path();

// tools/korvex/package/korvex.mjs, else node_modules/korvex/korvex.mjs in
// the deployed Node.js folder.
std::optional<std::filesystem::path> find_korvex_entry(const Paths& paths);

struct KorvexPieces {
    std::filesystem::path node;
    std::filesystem::path entry;
};

// The node to run (deployed first, else from PATH) and the entry script;
// none when either is missing.
std::optional<KorvexPieces> resolve_korvex(const Paths& paths);

// The PATH value for child processes: the deployed Node.js folder first,
// then the current PATH.
std::string child_path_env(const Paths& paths);

struct ShimDir {
    std::filesystem::path folder;
    bool is_node_dir = false;  // the folder is the deployed Node.js folder
};

// Where the command shim belongs: the deployed Node.js folder, else the bin
// folder of the install folder (beside tools); none without a tools folder.
std::optional<ShimDir> shim_bin_dir(const Paths& paths);

}  // namespace halvane::korvex_sdk
