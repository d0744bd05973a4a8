#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fileio.hpp"

namespace halvane::platform {

namespace {
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
    if (auto v = env_text(var); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / fallback;
}
}  // namespace

std::optional<std::string> home_dir() {
    if (auto h = env_text("HOME")) return h;
    return env_text("USERPROFILE");
}

std::optional<std::string> profile_dir() { return env_text("HOME"); }

std::optional<std::filesystem::path> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> app_data_dir() {
    auto d = data_home();
    if (!d) return std::nullopt;
    return *d / kAppIdentifier;
}

std::optional<std::filesystem::path> log_dir() {
    auto d = app_data_dir();
    if (!d) return std::nullopt;
    return *d / "logs";
}

std::filesystem::path system_temp_dir() {
    if (auto t = env_text("TMPDIR"); t && !t->empty()) return *t;
    return "/tmp";
}

std::filesystem::path private_temp_dir() {
    auto dir = system_temp_dir() / ("halvane-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
        struct stat st{};
        // Someone else's folder or a link in its place is not ours to use.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            char tmpl[] = "halvane-XXXXXX";
            auto base = (system_temp_dir() / tmpl).string();
            if (::mkdtemp(base.data()) != nullptr) return base;
        } else if ((st.st_mode & 077) != 0) {
            ::chmod(dir.c_str(), 0700);
        }
    }
    return dir;
}

std::optional<std::filesystem::path> program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

}  // namespace halvane::platform
