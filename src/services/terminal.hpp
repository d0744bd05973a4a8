// Terminal windows prepared for Korvex: opened in the install folder with
// the shim folder first on PATH, so the word korvex works at once.
//
// Threads: any thread; a terminal is started detached and not waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/paths.hpp"

namespace halvane::terminal {

// The PATH for a terminal: the shim folder, then the program's own PATH
// (the empty text when unset), joined with the system's separator.
std::string terminal_path_value(const std::filesystem::path& shim_folder);

// The install folder (the parent of the tools folder) when a tools folder
// is found, else the fall-back folder.
std::filesystem::path working_folder(const Paths& paths, const std::filesystem::path& fallback);

// Opens an interactive terminal in the working folder with the given PATH.
// Error: "无法打开命令行窗口: {}".
std::expected<void, std::string> open_terminal_window(const Paths& paths, const std::string& path_value,
                                                      const std::filesystem::path& fallback);

// Opens a terminal in the working folder that runs the shell command line
// and stays open afterwards. Error: "无法打开命令行窗口: {}".
std::expected<void, std::string> run_in_terminal(const Paths& paths, const std::string& path_value,
                                                 const std::filesystem::path& fallback,
                                                 const std::string& command_line);

}  // namespace halvane::terminal
