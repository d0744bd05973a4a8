/*
 * Opens terminal windows for Korvex work. Both openers get the starting folder from working_folder
 * and pass path_value on unchanged, so a caller who wants the shim folder first on PATH builds
 * that value with terminal_path_value beforehand. A platform failure comes back as text behind one
 * common prefix.
 */
#include "services/terminal.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/program_path.hpp"
#include "platform/executables.hpp"
#include "platform/terminal.hpp"
#include "services/config_files.hpp"

namespace halvane::terminal {

namespace fs = std::filesystem;

std::string terminal_path_value(const fs::path& shim_folder) {
    return shim_folder.string() + platform::path_list_separator() + program_path::get_or_empty();
}

fs::path working_folder(const Paths& paths, const fs::path& fallback) {
    // A bare "tools" has no parent and "/" is its own parent, so both give the fall-back;
    // /opt/x/tools gives /opt/x.
    if (auto tools = config::find_tools_dir(paths); tools && tools->has_parent_path() && tools->parent_path() != *tools)
        return tools->parent_path();
    return fallback;
}

std::expected<void, std::string> open_terminal_window(const Paths& paths, const std::string& path_value,
                                                      const fs::path& fallback) {
    if (auto r = platform::open_terminal(path_value, working_folder(paths, fallback)); !r)
        return std::unexpected(fmt::format("无法打开命令行窗口: {}", r.error()));
    return {};
}

std::expected<void, std::string> run_in_terminal(const Paths& paths, const std::string& path_value,
                                                 const fs::path& fallback, const std::string& command_line) {
    if (auto r = platform::run_in_terminal(path_value, working_folder(paths, fallback), command_line); !r)
        return std::unexpected(fmt::format("无法打开命令行窗口: {}", r.error()));
    return {};
}

}  // namespace halvane::terminal
