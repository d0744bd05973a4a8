/*
 * Opens a terminal window in a given folder, either plain or running a command line. Both public
 * functions differ only in the arguments they pass to start_first, which walks the candidate list
 * until one program can be spawned.
 */
#include "platform/terminal.hpp"

#include <cerrno>
#include <cstdlib>

#include "core/program_path.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"

namespace halvane::platform {

namespace {

// Runs the command line, then replaces itself with an interactive shell so
// the window stays open. The command line travels as a positional
// argument, apart from the fixed wrapper script.
constexpr const char* kStayOpenScript = "eval \"$1\"; exec \"${SHELL:-/bin/sh}\" -i";

// A candidate that is not found or fails to spawn only moves the loop on, and the error returned
// is that of the last one tried.
std::expected<void, std::string> start_first(const std::vector<std::string>& args, const std::string& path_value,
                                             const std::filesystem::path& folder) {
    // The terminal is looked up in this search path, while path_value is only handed to the
    // spawned program.
    std::string search = program_path::get_or_empty();
    std::string last_error = os_error_text(ENOENT);
    for (const auto& name : terminal_candidates()) {
        std::filesystem::path program = name;
        // A name containing a slash is used as a path directly, without a search.
        if (name.find('/') == std::string::npos) {
            auto found = find_program(name, search);
            if (!found) {
                last_error = os_error_text(ENOENT);
                continue;
            }
            program = *found;
        }
        SpawnOptions opts;
        opts.argv.push_back(program.string());
        opts.argv.insert(opts.argv.end(), args.begin(), args.end());
        opts.path_env = path_value;
        opts.cwd = folder;
        auto pid = spawn_detached(opts);
        if (pid) return {};
        last_error = pid.error();
    }
    return std::unexpected(last_error);
}

}  // namespace

std::vector<std::string> terminal_candidates() {
    std::vector<std::string> out;
    // The value is taken whole as one program name, not split into arguments; an empty one is
    // ignored.
    if (const char* t = std::getenv("TERMINAL"); t && *t) out.emplace_back(t);
    out.emplace_back("x-terminal-emulator");
    out.emplace_back("xterm");
    return out;
}

std::expected<void, std::string> open_terminal(const std::string& path_value, const std::filesystem::path& folder) {
    return start_first({}, path_value, folder);
}

std::expected<void, std::string> run_in_terminal(const std::string& path_value, const std::filesystem::path& folder,
                                                 const std::string& command_line) {
    // After -c and the script, "sh" fills $0 and the command line becomes $1, which the script
    // evaluates.
    return start_first({"-e", "/bin/sh", "-c", kStayOpenScript, "sh", command_line}, path_value, folder);
}

}  // namespace halvane::platform
