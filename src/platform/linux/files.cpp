/*
 * Owns file descriptors and does blocking file work on them, reporting failures as system error
 * codes. Both owning types use -1 for "nothing open", which makes a second close harmless and
 * leaves a moved-from File empty. The read and write loops restart after a signal.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halvane::platform {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    int old = std::exchange(fd_, fd);
    // The comparison keeps a reset to the descriptor already held from closing it.
    if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    // The field is cleared before the call because Linux frees the descriptor even when close
    // reports an error; a second try could close one that another thread has just opened.
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    close();
}

std::expected<File, std::error_code> File::create_new(const std::filesystem::path& path) {
    // O_EXCL makes this fail with EEXIST if the name is taken, even by a dangling link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return File(fd);
}

std::expected<File, std::error_code> File::open_append(const std::filesystem::path& path) {
    // With O_APPEND the kernel moves to the end for each write, so earlier content is not
    // overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    return File(fd);
}

std::expected<File, std::error_code> File::open_read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return File(fd);
}

std::error_code File::write_all(std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

// May return fewer bytes than asked for; 0 for a nonzero size means end of file.
std::expected<size_t, std::error_code> File::read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<size_t, std::error_code> File::read_at(char* buffer, size_t size, uint64_t offset) {
    for (;;) {
        // pread leaves the file position alone, so this does not disturb read().
        ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::error_code File::sync() {
    if (::fsync(fd_) != 0) return last_error();
    return {};
}

// Never waits. The lock belongs to the open file and goes when its last descriptor is closed;
// false covers a lock held elsewhere as well as other errors.
bool File::try_lock() {
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::error_code File::close() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return last_error();
    return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    // An empty folder, as parent_path() gives for a bare file name, means the working directory.
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
}

}  // namespace halvane::platform
