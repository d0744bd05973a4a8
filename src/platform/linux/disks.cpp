#include "platform/disks.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/paths.hpp"
#include "platform/sysinfo.hpp"

namespace halvane::platform {

namespace {

// mountinfo escapes space, tab, newline and backslash as octal.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') ok = false;
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool is_removable(unsigned major_no, unsigned minor_no) {
    // /sys/dev/block/M:m points at the partition; its parent (or itself) has "removable".
    std::string base = "/sys/dev/block/" + std::to_string(major_no) + ":" + std::to_string(minor_no);
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream f(base + rel);
        int v = 0;
        if (f >> v) return v == 1;
    }
    return false;
}

}  // namespace

std::vector<DiskEntry> mounted_disks() {
    std::vector<DiskEntry> out;
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(f, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream ls(line);
        std::string id, parent, devno, root, mount, options;
        ls >> id >> parent >> devno >> root >> mount >> options;
        std::string tok;
        while (ls >> tok && tok != "-") {
        }
        std::string fstype, source;
        ls >> fstype >> source;
        if (source.rfind("/dev/", 0) != 0 || source.rfind("/dev/loop", 0) == 0) continue;
        mount = unescape(mount);
        if (mount.empty() || mount[0] != '/' || !seen.insert(mount).second) continue;
        struct statvfs vfs {};
        if (::statvfs(mount.c_str(), &vfs) != 0) continue;
        unsigned maj = 0, min = 0;
        if (auto colon = devno.find(':'); colon != std::string::npos) {
            maj = static_cast<unsigned>(std::stoul(devno.substr(0, colon)));
            min = static_cast<unsigned>(std::stoul(devno.substr(colon + 1)));
        }
        DiskEntry e;
        e.mount_point = mount;
        // The same figures as the resources view: the space this user can
        // actually use, in the file system's fragment unit.
        uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        e.total_bytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
        e.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
        e.removable = is_removable(maj, min);
        e.device = makedev(maj, min);
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// Adds the file system that holds `p` unless the list has it: named by its
// topmost folder (where the device changes going up), with the same figures
// as the resources view.
void include_file_system_of(std::vector<DiskEntry>& disks, const std::filesystem::path& p) {
    std::error_code ec;
    auto path = std::filesystem::weakly_canonical(p, ec);
    if (ec || path.empty() || !path.is_absolute()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    std::filesystem::path top = path;
    while (top.has_relative_path()) {
        struct stat up {};
        if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        top = top.parent_path();
    }
    for (const auto& d : disks)
        if (d.device == st.st_dev || d.mount_point == top.string()) return;
    auto space = disk_space_of(path);
    if (!space) return;
    DiskEntry e;
    e.mount_point = top.string();
    e.total_bytes = space->total_bytes;
    e.free_bytes = space->available_bytes;
    e.device = st.st_dev;
    disks.push_back(std::move(e));
}

}  // namespace

std::vector<DiskEntry> list_disks(const Paths& paths, std::vector<DiskEntry> disks) {
    include_file_system_of(disks, "/");
    if (paths.home && !paths.home->empty()) include_file_system_of(disks, *paths.home);
    return disks;
}

std::vector<DiskEntry> list_disks(const Paths& paths) {
    return list_disks(paths, mounted_disks());
}

}  // namespace halvane::platform
