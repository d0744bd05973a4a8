/*
 * Derives the program's folders from environment variables and finds its temporary and program
 * folders. The order in from_environment matters: home feeds the data and config folders, data
 * feeds the application folder, and that feeds the logs. When a source is missing, the values
 * built on it stay unset.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fileio.hpp"

namespace halvane {

namespace {
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // Text that is not valid UTF-8 is treated as if the variable were unset.
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> xdg(const char* var, const std::optional<std::string>& home,
                                         const char* fallback) {
    // The XDG rules allow only absolute paths here, so a relative value falls back to the folder
    // under home.
    if (auto v = env_text(var); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / fallback;
}
}  // namespace

Paths Paths::from_environment() {
    Paths p;
    p.profile = env_text("HOME");
    p.home = p.profile ? p.profile : env_text("USERPROFILE");
    p.data_home = xdg("XDG_DATA_HOME", p.home, ".local/share");
    p.config_home = xdg("XDG_CONFIG_HOME", p.home, ".config");
    if (p.data_home) p.app_data = *p.data_home / platform::kAppIdentifier;
    if (p.app_data) p.logs = *p.app_data / "logs";
    // Without a usable TMPDIR, temp keeps the default from Paths.
    if (auto t = env_text("TMPDIR"); t && !t->empty()) p.temp = *t;
    if (auto f = env_text("HALVANE_REGISTRY_FILE"); f && !f->empty()) p.registry_file = *f;
    if (auto f = env_text("HALVANE_MACHINE_REGISTRY_FILE"); f && !f->empty()) p.machine_registry_file = *f;
    return p;
}

namespace platform {

std::filesystem::path private_temp_dir(const Paths& paths) {
    // The user id in the name gives each user a separate folder, and EEXIST is the normal result
    // after the first run.
    auto dir = paths.temp / ("halvane-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
        struct stat st {};
        // Someone else's folder or a link in its place is not ours to use.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            char tmpl[] = "halvane-XXXXXX";
            auto base = (paths.temp / tmpl).string();
            // mkdtemp fills in the X's inside base and creates the folder with mode 0700, so this
            // fallback has a new name each time.
            if (::mkdtemp(base.data()) != nullptr) return base;
        } else if ((st.st_mode & 077) != 0) {
            ::chmod(dir.c_str(), 0700);
        }
    }
    return dir;
}

std::optional<std::filesystem::path> program_dir() {
    std::error_code ec;
    // The kernel keeps this link pointing at the running executable, whatever argv[0] or the
    // working directory says.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

}  // namespace platform

}  // namespace halvane
