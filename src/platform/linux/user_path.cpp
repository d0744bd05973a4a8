#include "platform/user_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/paths.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManagedMarker = "# halvane: user PATH";
// The first line of a start-up file that this program created for its
// managed line. The file itself carries the knowledge, so it holds across
// runs and reinstalls, and a file of the user's never has it: only a file
// with this line and nothing of the user's is ever removed.
constexpr std::string_view kCreatedLine =
    "# Created by Halvane for the line below; removed with it unless you add to it.";

// True when the user's login shell (the passwd entry) or $SHELL is the named
// shell.
bool user_shell_is(std::string_view name) {
    auto base_is = [&](const char* shell) { return shell && fs::path(shell).filename() == name; };
    if (base_is(std::getenv("SHELL"))) return true;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    return base_is(found->pw_shell);
}

// One shell word that yields the text literally.
std::string single_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// One shell word for a PATH entry. In an expandable value every %NAME%
// reference becomes "${NAME}"; everything else stays literal, so no entry
// can run anything in the shell that sources the script.
std::string shell_word(std::string_view entry, bool expandable) {
    std::string out;
    std::string literal;
    auto flush = [&] {
        if (!literal.empty()) out += single_quoted(literal);
        literal.clear();
    };
    size_t i = 0;
    while (i < entry.size()) {
        if (expandable && entry[i] == '%') {
            size_t end = entry.find('%', i + 1);
            if (end != std::string_view::npos && end > i + 1 && is_name_start(entry[i + 1])) {
                std::string_view name = entry.substr(i + 1, end - i - 1);
                bool ok = true;
                for (char c : name) ok = ok && is_name_char(c);
                if (ok) {
                    flush();
                    out += "\"${" + std::string(name) + "}\"";
                    i = end + 1;
                    continue;
                }
            }
        }
        literal.push_back(entry[i]);
        ++i;
    }
    flush();
    return out.empty() ? "''" : out;
}

// The script's text; `exports` tells whether it exports any folder.
std::string script_content(const std::string& text, RegType type, bool* exports = nullptr) {
    if (exports) *exports = false;
    std::ostringstream s;
    s << "# Written by Halvane from the user PATH it keeps; rewritten on every change.\n"
         "__halvane_path_add() {\n"
         "  case \":${PATH}:\" in\n"
         "    *\":$1:\"*) ;;\n"
         "    *) PATH=\"${PATH:+${PATH}:}$1\" ;;\n"
         "  esac\n"
         "}\n";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string_view entry = std::string_view(text).substr(start, end - start);
        // An empty entry would mean the current folder to a POSIX shell, and a
        // ':' cannot be part of a POSIX PATH entry: neither is exported.
        if (!entry.empty() && entry.find(':') == std::string_view::npos && entry.find('\n') == std::string_view::npos) {
            s << "__halvane_path_add " << shell_word(entry, type == RegType::ExpandString) << "\n";
            if (exports) *exports = true;
        }
        start = end + 1;
    }
    s << "unset -f __halvane_path_add\nexport PATH\n";
    return s.str();
}

std::string managed_line(const fs::path& script) {
    std::string q = single_quoted(script.string());
    return "if [ -f " + q + " ]; then . " + q + "; fi  " + std::string(kManagedMarker);
}

// Puts exactly one current managed line into a shell start-up file, creating
// the file when missing (marked as created by us); with no line, removes every
// managed line and never creates the file, and removes a file we created that
// then holds nothing else. A start-up file that is a link is edited where it points,
// so dotfile links stay links.
std::expected<void, std::string> ensure_managed_line(const fs::path& rc, const std::optional<std::string>& line) {
    std::error_code ec;
    fs::path target = rc;
    if (fs::is_symlink(rc, ec)) {
        target = fs::canonical(rc, ec);
        if (ec && !line) return {};  // a dangling link holds no line to remove
        if (ec) return std::unexpected(rc.string() + ": " + os_error_text(ec));
    }
    std::lock_guard lock(file_lock(target));
    std::string content;
    bool created = false;
    if (auto r = read_file(target)) {
        content = std::move(*r);
    } else if (!r.error().not_found()) {
        return std::unexpected(target.string() + ": " + r.error().text);
    } else if (!line) {
        return {};
    } else {
        content = std::string(kCreatedLine) + "\n";
        created = true;
    }
    std::vector<std::string> lines;
    size_t ours = 0;
    bool current = false;
    bool only_ours = true;  // nothing but the creation line and blank lines besides the managed ones
    std::istringstream in(content);
    std::string l;
    while (std::getline(in, l)) {
        if (l.find(kManagedMarker) != std::string::npos) {
            ++ours;
            current = current || (line && l == *line);
            continue;
        }
        only_ours = only_ours && (l == kCreatedLine || l.find_first_not_of(" \t\r") == std::string::npos);
        lines.push_back(l);
    }
    bool ours_to_remove = !line && only_ours && target == rc && content.starts_with(kCreatedLine);
    if (ours_to_remove) {
        // A file this program created that holds nothing else goes with its line.
        std::error_code ec;
        fs::remove(target, ec);
        if (ec) return std::unexpected(target.string() + ": " + os_error_text(ec));
        return {};
    }
    if (!created && (line ? ours == 1 && current : ours == 0)) return {};
    std::string out;
    for (const auto& x : lines) out += x + "\n";
    if (line) out += *line + "\n";
    return write_file_atomic(target, out, 0644);
}

// The start-up files that get the managed line: ~/.profile and ~/.bashrc
// always, ~/.bash_profile when it exists (bash then never reads ~/.profile),
// ~/.zshrc and ~/.zprofile when zsh is the user's shell or they exist.
std::vector<fs::path> startup_files(const fs::path& home) {
    std::vector<fs::path> files = {home / ".profile", home / ".bashrc"};
    std::error_code ec;
    if (fs::exists(home / ".bash_profile", ec)) files.push_back(home / ".bash_profile");
    bool zsh = user_shell_is("zsh");
    for (const char* name : {".zshrc", ".zprofile"})
        if (zsh || fs::exists(home / name, ec)) files.push_back(home / name);
    return files;
}

// Every start-up file that could hold a managed line.
std::vector<fs::path> all_startup_files(const fs::path& home) {
    return {home / ".profile", home / ".bashrc", home / ".bash_profile", home / ".zshrc", home / ".zprofile"};
}

}  // namespace

std::expected<UserPathValue, UserPathReadError> read_user_path(const Paths& paths) {
    auto reg = Registry::open(paths, Hive::CurrentUser);
    if (!reg) return std::unexpected(UserPathReadError{true, "no configuration folder (HOME is not set)"});
    auto v = reg->get(kUserEnvironmentKey, kUserPathName);
    if (!v) return std::unexpected(UserPathReadError{true, v.error()});
    if (*v) {
        const RegValue& value = **v;
        if (value.type == RegType::String || value.type == RegType::ExpandString)
            return UserPathValue{value.text, true, value.type};
        return std::unexpected(UserPathReadError{false, "the stored value is not a string"});
    }
    auto exists = reg->value_exists(kUserEnvironmentKey, kUserPathName);
    if (!exists) return std::unexpected(UserPathReadError{true, exists.error()});
    if (*exists) return std::unexpected(UserPathReadError{false, "the stored value cannot be read as text"});
    return UserPathValue{};
}

std::expected<void, std::string> write_user_path(const Paths& paths, const std::string& text, RegType type) {
    auto reg = Registry::open(paths, Hive::CurrentUser);
    if (!reg) return std::unexpected("no configuration folder (HOME is not set)");
    RegValue v = type == RegType::String ? RegValue::string(text) : RegValue::expand_string(text);
    if (auto r = reg->set(kUserEnvironmentKey, kUserPathName, v); !r) return r;
    return sync_login_profile(paths, text, type);
}

std::expected<void, std::string> sync_login_profile(const Paths& paths, const std::string& text, RegType type) {
    const auto& dir = paths.app_data;
    const auto& home = paths.home;
    if (!dir || !home) return std::unexpected("no home folder (HOME is not set)");
    fs::path script = login_profile_script(paths);
    std::error_code ec;
    bool exports = false;
    std::string content = script_content(text, type, &exports);
    if (!exports) {
        // Nothing left to export: the script and every managed line go.
        for (const auto& rc : all_startup_files(*home))
            if (auto r = ensure_managed_line(rc, std::nullopt); !r) return r;
        std::lock_guard lock(file_lock(script));
        fs::remove(script, ec);
        if (ec) return std::unexpected(script.string() + ": " + os_error_text(ec));
        return {};
    }
    fs::create_directories(script.parent_path(), ec);
    if (ec) return std::unexpected(script.parent_path().string() + ": " + os_error_text(ec));
    {
        std::lock_guard lock(file_lock(script));
        auto old = read_file(script);
        if (!old || *old != content) {
            if (auto r = write_file_atomic(script, content, 0644); !r)
                return std::unexpected(script.string() + ": " + r.error());
        }
    }
    std::string line = managed_line(script);
    for (const auto& rc : startup_files(*home)) {
        if (auto r = ensure_managed_line(rc, line); !r) return r;
    }
    return {};
}

void broadcast_environment_change() {}

char process_path_separator() {
    return ':';
}

fs::path login_profile_script(const Paths& paths) {
    const auto& dir = paths.app_data;
    return (dir ? *dir : fs::path(".")) / "path-env.sh";
}

}  // namespace halvane::platform
