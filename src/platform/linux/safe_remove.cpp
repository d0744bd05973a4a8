#include "platform/safe_remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/fileio.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

struct Failure {
    int err = 0;
    std::string where;
};

void note(Failure& f, int err, const std::string& where) {
    if (f.err == 0) {
        f.err = err;
        f.where = where;
    }
}

// Removes everything inside the open folder `dfd` (which it closes).
// Entries are looked at without following links; folders are entered
// through O_NOFOLLOW descriptors, so a folder swapped for a link between
// the look and the open is not followed either.
void clear_folder(int dfd, const std::string& where, bool grant_rights, Failure& f) {
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        note(f, errno, where);
        ::close(dfd);
        return;
    }
    while (true) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) note(f, errno, where);
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = where + "/" + name;
        struct stat st{};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            note(f, errno, child);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (grant_rights) ::fchmodat(dfd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
            int cfd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (cfd < 0) {
                note(f, errno, child);
                continue;
            }
            clear_folder(cfd, child, grant_rights, f);
            if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) note(f, errno, child);
        } else if (::unlinkat(dfd, name.c_str(), 0) != 0) {
            note(f, errno, child);
        }
    }
    ::closedir(d);
}

std::expected<void, std::string> remove_impl(const fs::path& path, bool grant_rights) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(os_error_text(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return std::unexpected(os_error_text(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
    if (grant_rights) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return std::unexpected(os_error_text(errno));
    Failure f;
    clear_folder(dfd, path.string(), grant_rights, f);
    if (f.err == 0 && ::rmdir(path.c_str()) != 0) note(f, errno, path.string());
    if (f.err != 0) return std::unexpected(fmt::format("{}: {}", f.where, os_error_text(f.err)));
    return {};
}

uint64_t size_of_folder(int dfd) {
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return 0;
    }
    uint64_t sum = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int cfd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (cfd >= 0) sum += size_of_folder(cfd);
        } else {
            sum += static_cast<uint64_t>(st.st_size);
        }
    }
    ::closedir(d);
    return sum;
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& path) { return remove_impl(path, false); }

std::expected<void, std::string> force_remove_tree(const fs::path& path) { return remove_impl(path, true); }

uint64_t tree_size_bytes(const fs::path& path) {
    int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    return size_of_folder(dfd);
}

std::expected<fs::path, std::string> removal_target(const fs::path& candidate, const fs::path& home) {
    if (!candidate.is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", candidate.string()));
    fs::path name = candidate.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(fmt::format("refusing to remove {}", candidate.string()));
    std::error_code ec;
    fs::path parent = fs::canonical(candidate.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", candidate.parent_path().string(), os_error_text(ec)));
    fs::path target = parent / name;
    fs::path home_real = fs::weakly_canonical(home, ec);
    if (ec) home_real = home.lexically_normal();
    auto holds = [](const fs::path& outer, const fs::path& inner) {
        auto o = outer.begin(), i = inner.begin();
        for (; o != outer.end(); ++o, ++i) {
            if (i == inner.end() || *o != *i) return false;
        }
        return true;
    };
    if (target == target.root_path() || holds(target, home_real))
        return std::unexpected(fmt::format("refusing to remove {}", candidate.string()));
    return target;
}

}  // namespace halvane::platform
