/*
 * Turns the tools folder and the program's PATH into the paths a run of the tool needs, taking a
 * deployed copy before anything found on PATH. node_dir_in judges one folder,
 * find_deployed_node_dir applies it across the tools folder, and the entry lookup, the child PATH
 * and the shim folder build on that answer. resolve_korvex joins a node and an entry script into
 * one result and gives nothing unless both are there. The functions share no state, so two calls
 * in a row can differ when the disk changes between them.
 */
#include "services/korvex_sdk/discovery.hpp"

#include <cstdlib>
#include <system_error>

#include "core/logging.hpp"
#include "core/program_path.hpp"
#include "platform/executables.hpp"
#include "platform/fileio.hpp"
#include "services/config_files.hpp"

namespace halvane::korvex_sdk {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    return log::get("korvex_app_lib::commands::korvex_sdk::discovery");
}

std::optional<std::string> current_path_value() {
    return program_path::get();
}

}  // namespace

// The two file names are fixed here, not taken from the platform, so a folder can pass this test
// and still give nothing in node_executable_in. For example, node-x/bin/node makes the result
// node-x/bin, while node-x/node.exe makes it node-x.
std::optional<fs::path> node_dir_in(const fs::path& unpacked) {
    if (path_exists(unpacked / "node.exe")) return unpacked;
    if (path_exists(unpacked / "bin" / "node")) return unpacked / "bin";
    return std::nullopt;
}

std::optional<fs::path> node_executable_in(const fs::path& node_dir) {
    fs::path exe = node_dir / platform::executable_name("node");
    if (path_exists(exe)) return exe;
    return std::nullopt;
}

std::optional<fs::path> find_deployed_node_dir(const Paths& paths) {
    auto tools = config::find_tools_dir(paths);
    if (!tools) return std::nullopt;
    std::error_code ec;
    // With the error code, a tools folder that is missing or can't be read ends as "not found"
    // instead of an exception.
    fs::directory_iterator it(*tools, ec);
    if (ec) {
        logger().debug("[discovery] 未找到已部署的 Node.js (tools_dir={})", tools->string());
        return std::nullopt;
    }
    // increment(ec) reports a failed read through ec, where ++ would throw; the search then ends
    // as if the listing were over.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        if (!name.starts_with("node-")) continue;
        std::error_code tec;
        // An entry whose type can't be read is skipped, and the search goes on with the next one.
        if (!it->is_directory(tec) || tec) continue;
        if (auto dir = node_dir_in(p)) {
            logger().debug("[discovery] 已部署 Node.js 目录: {}", dir->string());
            return dir;
        }
    }
    logger().debug("[discovery] 未找到已部署的 Node.js (tools_dir={})", tools->string());
    return std::nullopt;
}

std::optional<fs::path> find_node_in_path() {
    auto value = current_path_value();
    if (!value) return std::nullopt;
    for (const auto& entry : platform::split_path_list(*value)) {
        // An empty or relative entry would find a node in the working folder.
        if (!fs::path(entry).is_absolute()) continue;
        fs::path candidate = fs::path(entry) / platform::executable_name("node");
        std::error_code ec;
        // A folder that happens to be called node is passed over, and a failed query counts as no
        // match, so the next PATH entry gets its turn.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_korvex_entry(const Paths& paths) {
    if (auto tools = config::find_tools_dir(paths)) {
        fs::path standalone = *tools / "korvex" / "package" / "korvex.mjs";
        if (path_exists(standalone)) {
            logger().debug("[discovery] 找到独立部署的 korvex.mjs: {}", standalone.string());
            return standalone;
        }
        logger().debug("[discovery] 独立部署路径不存在: {}", standalone.string());
    }
    if (auto node_dir = find_deployed_node_dir(paths)) {
        fs::path global = *node_dir / "node_modules" / "korvex" / "korvex.mjs";
        if (path_exists(global)) return global;
    }
    return std::nullopt;
}

std::optional<KorvexPieces> resolve_korvex(const Paths& paths) {
    std::optional<fs::path> node;
    // A deployed folder without an executable for this platform leaves node empty, which opens the
    // way to the PATH search below.
    if (auto dir = find_deployed_node_dir(paths)) node = node_executable_in(*dir);
    if (node) {
        logger().debug("[discovery] 使用已部署的 node: {}", node->string());
    } else if ((node = find_node_in_path())) {
        logger().debug("[discovery] 使用系统 PATH 中的 node: {}", node->string());
    } else {
        logger().warn("[discovery] 未找到任何可用的 node 可执行文件");
    }
    // Looked up even when no node was found, so the warning below can show the state of both
    // pieces at once.
    auto entry = find_korvex_entry(paths);
    if (!node || !entry) {
        logger().warn("[discovery] korvex 入口不完整: node={}, mjs={}", node ? node->string() : "<未找到>",
                      entry ? entry->string() : "<未找到>");
        return std::nullopt;
    }
    return KorvexPieces{*node, *entry};
}

std::string child_path_env(const Paths& paths) {
    std::string current = current_path_value().value_or("");
    auto dir = find_deployed_node_dir(paths);
    if (!dir) return current;
    // An empty PATH gets no separator: an empty entry would put the working
    // folder on the child's search path.
    if (current.empty()) return dir->string();
    return dir->string() + platform::path_list_separator() + current;
}

std::optional<ShimDir> shim_bin_dir(const Paths& paths) {
    if (auto dir = find_deployed_node_dir(paths)) return ShimDir{*dir, true};
    auto tools = config::find_tools_dir(paths);
    // A bare relative name has no parent, and a root folder is its own parent; both give no shim
    // folder. Otherwise /opt/app/tools leads to /opt/app/bin, which may not exist yet.
    if (tools && tools->has_parent_path() && tools->parent_path() != *tools)
        return ShimDir{tools->parent_path() / "bin", false};
    return std::nullopt;
}

}  // namespace halvane::korvex_sdk
