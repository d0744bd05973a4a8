/*
 * Deletes folder trees, adds up their sizes, and checks whether a path may be removed, without
 * following links found inside a tree. remove_tree() and force_remove_tree() share remove_impl(),
 * which empties the folder through the recursive clear_folder(); the forced form also gives the
 * owner full rights on each folder before entering it. Deletion goes on past a failure, and the
 * first failure is the one reported. removal_target() is not called by the others, so a caller who
 * wants its check must make it beforehand.
 */
#include "platform/safe_remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/fileio.hpp"
#include "platform/files.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

struct Failure {
    int err = 0;
    std::string where;
};

// Only the first failure is kept, since later ones often follow from it: a file that cannot be
// unlinked also makes the removal of its parent fail with ENOTEMPTY.
void note(Failure& f, int err, const std::string& where) {
    if (f.err == 0) {
        f.err = err;
        f.where = where;
    }
}

struct CloseDir {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, CloseDir>;

// A folder listing over `fd`. The listing takes the descriptor over (closedir
// closes it); when it cannot be made, the descriptor is closed here, and
// errno says why.
DirPtr open_listing(UniqueFd fd) {
    DirPtr d(::fdopendir(fd.get()));
    if (d) {
        fd.release();
        return d;
    }
    // Closing may overwrite errno, which clear_folder() reads after this returns.
    const int e = errno;
    fd.reset();
    errno = e;
    return d;
}

// Removes everything inside the open folder `folder`.
// Entries are looked at without following links; folders are entered
// through O_NOFOLLOW descriptors, so a folder swapped for a link between
// the look and the open is not followed either.
void clear_folder(UniqueFd folder, const std::string& where, bool grant_rights, Failure& f) {
    DirPtr d = open_listing(std::move(folder));
    if (!d) {
        note(f, errno, where);
        return;
    }
    // dfd belongs to d and must not be closed separately. Entries are addressed relative to it, so
    // renaming a parent folder does not redirect the work; the child string serves only for
    // messages. One descriptor stays open for each level of depth.
    const int dfd = ::dirfd(d.get());
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // The calls in the loop may leave it set, so it is cleared each time.
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) note(f, errno, where);
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string child = where + "/" + name;
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            note(f, errno, child);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The owner needs read permission to list the folder and write and search permission
            // to unlink inside it. The bits are added to those present, so 0550 becomes 0750.
            if (grant_rights) ::fchmodat(dfd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
            UniqueFd cfd(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!cfd) {
                note(f, errno, child);
                continue;
            }
            clear_folder(std::move(cfd), child, grant_rights, f);
            // The folder must be empty by now. If something inside could not be removed this fails
            // too, but note() keeps the earlier cause.
            if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) note(f, errno, child);
        } else if (::unlinkat(dfd, name.c_str(), 0) != 0) {
            note(f, errno, child);
        }
    }
}

// A path that does not exist counts as removed. A link is itself unlinked and its target left
// alone, and anything else that is not a folder is refused with ENOTDIR.
std::expected<void, std::string> remove_impl(const fs::path& path, bool grant_rights) {
    struct stat st {};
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
    UniqueFd dfd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dfd) return std::unexpected(os_error_text(errno));
    Failure f;
    clear_folder(std::move(dfd), path.string(), grant_rights, f);
    if (f.err == 0 && ::rmdir(path.c_str()) != 0) note(f, errno, path.string());
    if (f.err != 0) return std::unexpected(fmt::format("{}: {}", f.where, os_error_text(f.err)));
    return {};
}

// Adds up st_size, not the disk blocks used; a link counts with its own size and a file with
// several hard links once for each name. Whatever cannot be opened or examined adds nothing.
uint64_t size_of_folder(UniqueFd folder) {
    DirPtr d = open_listing(std::move(folder));
    if (!d) return 0;
    const int dfd = ::dirfd(d.get());
    uint64_t sum = 0;
    while (dirent* e = ::readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd cfd(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (cfd) sum += size_of_folder(std::move(cfd));
        } else {
            sum += static_cast<uint64_t>(st.st_size);
        }
    }
    return sum;
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& path) {
    return remove_impl(path, false);
}

std::expected<void, std::string> force_remove_tree(const fs::path& path) {
    return remove_impl(path, true);
}

uint64_t tree_size_bytes(const fs::path& path) {
    // Without O_NOFOLLOW the starting path may itself be a link to a folder, unlike the folders
    // below it. A result of 0 can also mean that the path is missing or no folder.
    UniqueFd dfd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return 0;
    return size_of_folder(std::move(dfd));
}

std::expected<fs::path, std::string> removal_target(const fs::path& candidate, const fs::path& home) {
    if (!candidate.is_absolute()) return std::unexpected(fmt::format("not an absolute path: {}", candidate.string()));
    // A trailing slash leaves the file name empty, so "/a/b/" is refused just as "/a/.." is.
    fs::path name = candidate.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(fmt::format("refusing to remove {}", candidate.string()));
    std::error_code ec;
    // Only the parent is resolved. The last name stays as given, so that a link there is the
    // target and not the folder it points to. The parent must exist.
    fs::path parent = fs::canonical(candidate.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", candidate.parent_path().string(), os_error_text(ec)));
    fs::path target = parent / name;
    fs::path home_real = fs::weakly_canonical(home, ec);
    if (ec) home_real = home.lexically_normal();
    // Compares whole components: "/home" holds "/home/u", but "/home/u" does not hold "/home/u2",
    // which a plain string prefix would claim. Equal paths count as holding each other.
    auto holds = [](const fs::path& outer, const fs::path& inner) {
        auto o = outer.begin(), i = inner.begin();
        for (; o != outer.end(); ++o, ++i) {
            if (i == inner.end() || *o != *i) return false;
        }
        return true;
    };
    // Refuses the root, the home folder and every folder above it; paths inside the home folder
    // are allowed.
    if (target == target.root_path() || holds(target, home_real))
        return std::unexpected(fmt::format("refusing to remove {}", candidate.string()));
    return target;
}

}  // namespace halvane::platform
