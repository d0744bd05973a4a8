/*
 * Wraps file calls that mostly work relative to an open folder descriptor, so that renaming or
 * swapping a parent folder does not redirect them. Results carry plain errno values, and functions
 * returning int give 0 for success. Descriptors passed as int stay the caller's; those returned
 * belong to the UniqueFd.
 */
#include "platform/folder_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace halvane::platform {

std::expected<UniqueFd, int> open_folder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

std::expected<UniqueFd, int> open_folder_at(int dir, const std::string& name) {
    // O_NOFOLLOW refuses a link only in the last component, so name must be a single component for
    // the walk to avoid links altogether.
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

int make_folder_at(int dir, const std::string& name, unsigned mode) {
    // The umask still narrows mode, and an existing entry gives EEXIST.
    return ::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

std::expected<NodeInfo, int> node_at(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    NodeInfo info;
    // The link itself is examined, not its target. Pipes, sockets and devices match no branch and
    // keep NodeInfo's default kind.
    if (S_ISREG(st.st_mode))
        info.kind = NodeKind::File;
    else if (S_ISDIR(st.st_mode))
        info.kind = NodeKind::Folder;
    else if (S_ISLNK(st.st_mode))
        info.kind = NodeKind::Link;
    info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return info;
}

int remove_at(int dir, const std::string& name) {
    // With flags 0 this removes files and links but refuses folders.
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

std::expected<UniqueFd, int> create_file_at(int dir, const std::string& name, unsigned mode) {
    // O_EXCL means an existing entry is never opened or truncated; a caller that wants to replace
    // it must remove it first.
    UniqueFd fd(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) return std::unexpected(errno);
    return fd;
}

int write_all_at(int fd, const void* bytes, size_t size, uint64_t offset) {
    const char* p = static_cast<const char*>(bytes);
    auto at = static_cast<off_t>(offset);
    // A short write moves all three values on: if 4 of 10 bytes at offset 100 are written, 6
    // remain for offset 104.
    while (size > 0) {
        ssize_t w = ::pwrite(fd, p, size, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        at += w;
        size -= static_cast<size_t>(w);
    }
    return 0;
}

int set_length(int fd, uint64_t length) {
    // Growing the file adds bytes that read as zero; shrinking discards the tail.
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int make_symlink_at(const std::string& target, int dir, const std::string& name) {
    // The target is stored as given and need not exist; a relative one is resolved from the link's
    // folder.
    return ::symlinkat(target.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
}

int make_hardlink_at(int from_dir, const std::string& from, int dir, const std::string& name) {
    // With flags 0 a symbolic link is linked itself instead of its target. Both names must be on
    // the same file system.
    return ::linkat(from_dir, from.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
}

std::expected<std::string, int> read_link_at(int dir, const std::string& name) {
    // Sized by the link's own length, with room to see that it did not grow.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    // readlinkat cuts a long target without an error, so a full buffer is taken as cut off. A link
    // of length 10 gets 266 bytes, and a result of 266 is refused.
    if (static_cast<size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<size_t>(n));
    return target;
}

std::expected<UniqueFd, int> open_for_reading(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

std::expected<FileIdentity, int> identify(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    // Device and inode together name the file, so two hard links to it compare alike in those
    // fields.
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0};
}

// Makes a single call, so the caller must handle a short count; 0 for a nonzero size means end of
// file.
std::expected<size_t, int> read_at(int fd, void* buffer, size_t size, uint64_t offset) {
    ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0) return std::unexpected(errno);
    return static_cast<size_t>(got);
}

}  // namespace halvane::platform
