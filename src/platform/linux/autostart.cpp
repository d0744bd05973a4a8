/*
 * Keeps the start-at-login setting as one desktop entry file in the user's autostart folder, with
 * no copy in memory. Enabling writes the file, disabling removes it, and the query reads it back;
 * all three take its path from the same function, so they act on the same file.
 */
#include "platform/autostart.hpp"

#include <unistd.h>

#include <system_error>

#include "platform/fileio.hpp"
#include "platform/paths.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> autostart_entry_path(const Paths& paths) {
    const auto& cfg = paths.config_home;
    if (!cfg) return std::unexpected("Failed to get user config directory");
    return *cfg / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

// The path `/opt/a$b 5%` gives `"/opt/a\\$b 5%%" --minimized`: the quotes keep the space inside
// one argument.
std::expected<std::string, std::string> autostart_exec_line(const fs::path& program) {
    const std::string p = program.string();
    if (p.empty() || program.is_relative()) return std::unexpected("program path must be absolute");
    std::string quoted = "\"";
    for (char c : p) {
        // A line break would end the Exec line early and turn the rest of the path into further
        // lines of the entry.
        if (c == '\n' || c == '\r' || c == '\0') return std::unexpected("program path holds a line break");
        // Inside a quoted argument these four are escaped with a backslash;
        // the key-file layer then doubles every backslash, and "%" is doubled
        // because it starts a field code.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        // Three here and the character itself below make four: quoting doubles one backslash to
        // two, the key-file layer two to four.
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\" --minimized";
    return quoted;
}

// Answers an empty path on failure, which autostart_exec_line then refuses.
static fs::path running_program() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p;
}

std::expected<void, std::string> enable_autostart(const Paths& paths, const fs::path& program) {
    auto path = autostart_entry_path(paths);
    if (!path) return std::unexpected(path.error());
    auto exec = autostart_exec_line(program.empty() ? running_program() : program);
    if (!exec) return std::unexpected(exec.error());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Halvane\n"
        "Comment=Korvex 一键安装部署工具\n"
        "Exec=" +
        *exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(*path, entry, 0644);
}

std::expected<void, std::string> disable_autostart(const Paths& paths) {
    auto path = autostart_entry_path(paths);
    if (!path) return std::unexpected(path.error());
    // An entry that is already gone counts as success, so disabling twice is harmless.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<bool, std::string> is_autostart_enabled(const Paths& paths) {
    auto path = autostart_entry_path(paths);
    if (!path) return std::unexpected(path.error());
    auto text = read_text_file(*path);
    if (!text) {
        if (text.error().not_found()) return false;
        return std::unexpected(text.error().text);
    }
    // An entry can be present yet switched off by either of these keys, so finding the file is not
    // enough.
    for (std::string_view line :
         {std::string_view("Hidden=true"), std::string_view("X-GNOME-Autostart-enabled=false")}) {
        if (text->find(std::string(line)) != std::string::npos) return false;
    }
    return true;
}

}  // namespace halvane::platform
