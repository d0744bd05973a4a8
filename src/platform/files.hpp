// Owned descriptors and open files held by an owning handle: UniqueFd for
// any descriptor (file, folder, socket, pipe end); File for a file created
// exclusively for a download or a file opened for reading, with whole writes,
// reads and reads at an offset. Errors are the system's codes (os_error_text
// makes the text).
// A File may be used from several threads at once as long as each keeps to
// its own calls (one writer and one read_at reader, as a hashing download does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace halvane::platform {

// Owns one descriptor: closed when the owner goes (a close error is then
// ignored), unless released first.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor (ignoring a close error) and holds `fd`.
    void reset(int fd = -1) noexcept;
    // Closes the held descriptor now: 0, or the close's errno (0 when none
    // was held).
    int close() noexcept;

private:
    int fd_ = -1;
};

class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();  // closes, ignoring a close error

    // Creates `path` for reading and writing; fails when it exists already
    // (mode 0666 less the process's umask).
    static std::expected<File, std::error_code> create_new(const std::filesystem::path& path);
    // Opens `path` for appending, creating it when missing (mode 0644 less
    // the process's umask).
    static std::expected<File, std::error_code> open_append(const std::filesystem::path& path);
    // Opens `path` for reading.
    static std::expected<File, std::error_code> open_read(const std::filesystem::path& path);

    bool is_open() const { return fd_ >= 0; }
    // Writes all of `bytes`; an empty code on success.
    std::error_code write_all(std::string_view bytes);
    // Reads up to `size` bytes from the current position; 0 at the end.
    std::expected<size_t, std::error_code> read(char* buffer, size_t size);
    // Reads up to `size` bytes at `offset` without moving the position; 0 at the end.
    std::expected<size_t, std::error_code> read_at(char* buffer, size_t size, uint64_t offset);
    // Flushes the file's data to the disk; an empty code on success.
    std::error_code sync();
    // Takes the advisory lock of the file without waiting: true when this
    // handle holds it now (the system lets it go when the handle closes or
    // the process ends, however it ends), false while another holds it.
    bool try_lock();
    // Closes the file; the close's error, empty when it succeeded or was closed already.
    std::error_code close();

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Flushes a folder's entries (a rename or a new name in it) to the disk; an
// empty code on success.
std::error_code sync_folder(const std::filesystem::path& folder);

}  // namespace halvane::platform
