/*
 * Creates uniquely named files and directories, moves a finished directory into its final place,
 * and clears out staging directories that nobody holds. Unique names come from a random suffix
 * plus a create call that fails on an existing name, so there is no separate existence check. A
 * LockedStaging keeps an flock on its directory for as long as it lives, and
 * remove_abandoned_stagings takes a lock it can get at once as the sign that the owner is gone.
 * Renames do not cross file systems, so a staged directory has to be on the same one as its
 * target.
 */
#include "platform/staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "platform/safe_remove.hpp"

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

// Masks the generator to 48 bits, which is exactly 12 hex digits; smaller values are zero-padded,
// so the suffix length is constant. The generator is per thread and needs no lock.
std::string random_suffix() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    return fmt::format("{:012x}", gen() & 0xFFFFFFFFFFFFull);
}

}  // namespace

// The flag in UniqueFileError is false while no file has been created and true once one was
// created but writing or closing it failed. In that second case the partial file is unlinked
// before returning.
std::expected<fs::path, UniqueFileError> write_unique_file(const fs::path& dir, std::string_view stem,
                                                           std::string_view suffix, std::string_view content) {
    for (int tries = 0; tries < 16; ++tries) {
        fs::path p = dir / fmt::format("{}-{}{}", stem, random_suffix(), suffix);
        // O_EXCL makes creation and the existence check one step: a taken name, even a dangling
        // link, gives EEXIST and a new suffix is tried. Any other error ends the loop at once.
        UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return std::unexpected(UniqueFileError{false, os_error_text(errno)});
        }
        const char* data = content.data();
        size_t left = content.size();
        int err = 0;
        // write may accept less than asked: with 10 bytes left and a return of 4, the pointer
        // moves on by 4 and the next round offers 6.
        while (left > 0) {
            ssize_t n = ::write(fd.get(), data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        // Some file systems report a failed write only at close, so its result counts too, but it
        // must not replace an earlier write error.
        if (int closed = fd.close(); closed != 0 && err == 0) err = closed;
        if (err != 0) {
            ::unlink(p.c_str());
            return std::unexpected(UniqueFileError{true, os_error_text(err)});
        }
        return p;
    }
    return std::unexpected(UniqueFileError{false, os_error_text(EEXIST)});
}

std::expected<fs::path, std::string> create_unique_dir(const fs::path& parent, std::string_view prefix) {
    for (int tries = 0; tries < 16; ++tries) {
        fs::path p = parent / fmt::format("{}{}", prefix, random_suffix());
        if (::mkdir(p.c_str(), 0755) == 0) return p;
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
}

// SwapError's flag is true only on paths that left the target as it was. It is false when the
// final move of the staged directory failed.
std::expected<void, SwapError> replace_dir(const fs::path& staged, const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(SwapError{true, os_error_text(errno)});
        // RENAME_NOREPLACE covers the gap since lstat: if something has appeared at the target
        // meanwhile, the call fails instead of replacing it.
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            return std::unexpected(SwapError{false, os_error_text(errno)});
        return {};
    }
    // lstat does not follow links, so a link at the target is itself removed and the directory it
    // points to stays untouched.
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(target.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(SwapError{true, os_error_text(errno)});
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            return std::unexpected(SwapError{false, os_error_text(errno)});
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(SwapError{true, os_error_text(ENOTDIR)});
    // The exchange is atomic, so the target name refers to either the old or the new directory at
    // every moment. The fallback below has a short gap between its two renames.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // The old copy now sits at the staging name.
        (void)remove_tree(staged);
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(SwapError{true, os_error_text(errno)});
    // A file system without the exchange: move the old copy aside first.
    auto aside = create_unique_dir(target.parent_path(), "." + target.filename().string() + ".old-");
    if (!aside) return std::unexpected(SwapError{true, aside.error()});
    fs::path old = *aside / "old";
    if (::rename(target.c_str(), old.c_str()) != 0) {
        int err = errno;
        ::rmdir(aside->c_str());
        return std::unexpected(SwapError{true, os_error_text(err)});
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        // Keep errno before the clean-up calls overwrite it. Restoring comes before rmdir, which
        // removes only empty directories; if restoring fails, the old copy therefore survives in
        // the holding directory.
        int err = errno;
        ::rename(old.c_str(), target.c_str());
        ::rmdir(aside->c_str());
        return std::unexpected(SwapError{false, os_error_text(err)});
    }
    (void)remove_tree(*aside);
    return {};
}

std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

namespace {

// The folder opened without following a link, and locked; empty when it
// cannot be opened or another process holds it.
UniqueFd open_and_lock(const fs::path& dir, bool wait) {
    // Without O_CLOEXEC a program started later would inherit the descriptor and keep the lock
    // alive after this process has closed it.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fd;
    int r;
    do {
        r = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) return UniqueFd();
    return fd;
}

}  // namespace

std::expected<LockedStaging, std::string> LockedStaging::create(const fs::path& parent, std::string_view prefix) {
    auto dir = create_unique_dir(parent, prefix);
    if (!dir) return std::unexpected(dir.error());
    UniqueFd lock = open_and_lock(*dir, true);
    if (!lock) {
        int err = errno;
        ::rmdir(dir->c_str());
        return std::unexpected(os_error_text(err));
    }
    return LockedStaging(*dir, std::move(lock));
}

// The body runs before members are destroyed, so the lock is still held while the tree is being
// removed.
LockedStaging::~LockedStaging() {
    // A moved-from object holds no lock and removes nothing.
    if (lock_) (void)remove_tree(path_);
}

// Removes every unlocked directory whose name starts with the prefix. Directories from plain
// create_unique_dir carry no lock, so they must not share a prefix passed here. An unreadable
// parent gives 0.
size_t remove_abandoned_stagings(const fs::path& parent, std::string_view prefix) {
    size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        if (!p.filename().string().starts_with(prefix)) continue;
        std::error_code sec;
        // is_directory follows links, so the second test is needed to leave links alone.
        if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
        UniqueFd held = open_and_lock(p, false);
        if (!held) continue;  // in use, or gone
        if (remove_tree(p)) ++removed;
    }
    return removed;
}

}  // namespace halvane::platform
