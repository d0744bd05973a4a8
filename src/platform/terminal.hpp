// Terminal windows opened for the user: $TERMINAL, else x-terminal-emulator,
// else xterm, started detached in a given folder with a given PATH.
//
// Threads: any thread (the terminal is started detached, nothing waits).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace halvane::platform {

// The terminal programs tried, in order.
std::vector<std::string> terminal_candidates();

// Opens an interactive terminal in `folder` whose PATH is `path_value`.
// Answers once the terminal process has started; the error text is the
// system's message for the last program tried.
std::expected<void, std::string> open_terminal(const std::string& path_value, const std::filesystem::path& folder);

// Opens a terminal in `folder` that runs the shell command line
// `command_line` and then stays open with an interactive shell.
std::expected<void, std::string> run_in_terminal(const std::string& path_value, const std::filesystem::path& folder,
                                                 const std::string& command_line);

}  // namespace halvane::platform
