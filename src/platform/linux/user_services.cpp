/*
 * Lists and removes the systemd units kept in the user's own configuration folder. Listing reads
 * only the directory, while removal also asks systemctl to stop and disable the unit. Those
 * systemctl calls are best effort: their outcome is dropped, and only failures to delete entries
 * are reported.
 */
#include "platform/user_services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/program_path.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

// systemctl talks to the user's service manager; a manager that does not
// answer must not hold the caller forever.
constexpr auto kSystemctlLimit = std::chrono::seconds(30);

// Returns quietly when systemctl is not installed, so removal still goes on to the files.
void systemctl_user(const std::vector<std::string>& args) {
    auto program = find_program("systemctl", program_path::get_or_empty());
    if (!program) return;
    SpawnOptions opts;
    opts.argv = {program->string(), "--user"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    (void)run_capture(opts, RunLimits{std::chrono::milliseconds(kSystemctlLimit), std::chrono::milliseconds(2000)});
}

// The name is joined to folder paths and then unlinked, so a slash, "." or ".." that would lead to
// another place is refused.
bool valid_unit_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool is_dependency_folder(const std::string& name) {
    return name.ends_with(".wants") || name.ends_with(".requires") || name.ends_with(".upholds");
}

}  // namespace

std::optional<fs::path> user_unit_dir(const Paths& paths) {
    const auto& cfg = paths.config_home;
    if (!cfg) return std::nullopt;
    return *cfg / "systemd" / "user";
}

std::expected<std::vector<std::string>, std::string> list_user_units(const Paths& paths) {
    std::vector<std::string> names;
    auto dir = user_unit_dir(paths);
    if (!dir) return names;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) {
        // A user without a unit folder simply has no units, so this is an empty list and not an
        // error.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return names;
        return std::unexpected(os_error_text(ec));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        // symlink_status looks at the entry itself, so dangling links and links to directories are
        // listed, while real directories such as the dependency folders are skipped.
        auto st = it->symlink_status(sec);
        if (sec || fs::is_directory(st)) continue;
        names.push_back(it->path().filename().string());
    }
    return names;
}

// Removing a unit that has no files succeeds, because absent entries are not errors.
std::expected<void, std::string> remove_user_unit(const Paths& paths, const std::string& name) {
    if (!valid_unit_name(name)) return std::unexpected(fmt::format("invalid unit name: {}", name));
    auto dir = user_unit_dir(paths);
    if (!dir) return std::unexpected(os_error_text(ENOENT));

    // Both calls come before the unlinking because systemctl needs the unit file: disable reads
    // its install section to find the links to undo.
    systemctl_user({"stop", name});
    systemctl_user({"disable", name});

    std::string first_error;
    // An entry that is already gone, perhaps through disable, is passed over, and so is a
    // directory. After a failure the work continues, and the first error is kept for the end.
    auto unlink_entry = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        if (::unlink(p.c_str()) != 0 && first_error.empty())
            first_error = fmt::format("{}: {}", p.string(), os_error_text(errno));
    };
    // Links left in the dependency folders (by an enable that disable could
    // not undo, for example without a running manager).
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
        if (!is_dependency_folder(it->path().filename().string())) continue;
        fs::path link = it->path() / name;
        // The link itself is tested, so one whose unit file is gone is still removed; a regular
        // file of that name stays.
        if (fs::is_symlink(fs::symlink_status(link, sec))) unlink_entry(link);
    }
    unlink_entry(*dir / name);

    // Runs even after a failed unlink, so the manager forgets whatever was removed.
    systemctl_user({"daemon-reload"});
    if (!first_error.empty()) return std::unexpected(first_error);
    return {};
}

}  // namespace halvane::platform
