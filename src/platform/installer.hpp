// Handing over to a downloaded installer: the program is started detached
// with a parameter text that it reads the way Windows programs read their
// command line, and this process then ends.
//
// Threads: any thread (the installer is started detached).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::platform {

// Splits a parameter text into arguments by the Windows command-line rules
// (white space separates outside quotes; 2n backslashes before a quote give n
// and the quote toggles quoting; 2n+1 give n and a literal quote; other
// backslashes are literal; "" inside quotes is a literal quote).
std::vector<std::string> split_parameters(std::string_view parameters);

// Starts `file` detached (new session, standard streams on /dev/null) with
// the arguments of `parameters`, making it executable for its owner first.
// Answers the system's error text when it cannot be started.
std::expected<void, std::string> start_installer(const std::filesystem::path& file, std::string_view parameters);

// The arguments this program was started with, without the program path.
std::vector<std::string> program_arguments();

// Ends the process at once with `code`: no window is closed and running
// tasks are abandoned; only the log is flushed.
[[noreturn]] void exit_process_now(int code);

}  // namespace halvane::platform
