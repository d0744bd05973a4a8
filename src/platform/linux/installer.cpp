/*
 * Starts an installer as a detached process, reads back this process's own arguments and ends the
 * process at once. The parameter string is split by the quoting rules of Windows programs rather
 * than those of a shell, with no expansion of variables or wildcards.
 */
#include "platform/installer.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "core/logging.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"

namespace halvane::platform {

std::vector<std::string> split_parameters(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        while (i < n && blank(s[i])) ++i;
        if (i >= n) break;
        // Reaching this point always yields an argument, so a bare "" gives an empty one. An
        // unclosed quote runs to the end of the string.
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(s[i]))) {
            char c = s[i];
            if (c == '\\') {
                size_t run = 0;
                while (i < n && s[i] == '\\') ++run, ++i;
                // Backslashes are special only before a quote. Three and a quote give one
                // backslash and a literal quote; two give one backslash and leave the quote to
                // open or close quoting on the next turn. C:\dir stays as it is.
                if (i < n && s[i] == '"') {
                    arg.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(run, '\\');
                }
            } else if (c == '"') {
                // Inside quotes a doubled quote is a literal one and quoting goes on, so "a""b"
                // gives a"b.
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(c);
                ++i;
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::expected<void, std::string> start_installer(const std::filesystem::path& file, std::string_view parameters) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    // Only the owner's execute bit is added, such as 0644 to 0744. If it is already set, chmod is
    // skipped, since it would fail on a file owned by another user.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0 &&
        ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0)
        return std::unexpected(os_error_text(errno));
    SpawnOptions opts;
    opts.argv.push_back(file.string());
    for (auto& a : split_parameters(parameters)) opts.argv.push_back(std::move(a));
    auto pid = spawn_detached(opts);
    if (!pid) return std::unexpected(pid.error());
    return {};
}

std::vector<std::string> program_arguments() {
    std::vector<std::string> out;
    auto raw = read_file("/proc/self/cmdline");
    if (!raw) return out;
    std::string_view rest(*raw);
    bool first = true;
    // Each argument ends in a NUL, and the first is the program's name, which is dropped. Empty
    // arguments are kept.
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        std::string_view arg = rest.substr(0, end);
        if (!first) out.push_back(to_lossy_utf8(arg));
        first = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

void exit_process_now(int code) {
    log::shutdown();
    // _Exit runs no destructors or exit handlers, so the log has to be shut down first.
    std::_Exit(code);
}

}  // namespace halvane::platform
