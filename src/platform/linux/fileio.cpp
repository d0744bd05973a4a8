/*
 * Reads whole files, checks and repairs UTF-8, and replaces files so that a reader finds either
 * the old content or the new. A replacement resolves links, clears leftovers, fills a temporary in
 * the target's own directory, flushes it and renames it over the target. The write does not take
 * the mutex from file_lock itself, so a caller whose read, change and write must be exclusive has
 * to hold it across all of them.
 */
#include "platform/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace halvane {

std::string os_error_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

std::string os_error_text(const std::error_code& ec) {
    // Values in these two categories are errno numbers here; other categories number their errors
    // differently and supply their own text.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

bool ReadError::not_found() const {
    // ENOTDIR counts too: if "a" is a plain file, "a/b" cannot exist.
    return err == ENOENT || err == ENOTDIR;
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(ReadError{errno, os_error_text(errno)});
    struct stat st {};
    // Linux lets a directory be opened read-only, so it is turned away here. If fstat fails, st
    // stays zeroed and only the reservation below is lost.
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::unexpected(ReadError{EISDIR, os_error_text(EISDIR)});
    std::string out;
    // The size is only a hint. Files under /proc report 0 and still have content, so the loop
    // reads until end of file.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            return std::unexpected(ReadError{e, os_error_text(e)});
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_seq_len(std::string_view s, size_t i) {
    // i must be below s.size(); both callers' loops check that first.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 AF decodes to 0x2F,
    // which fits in one byte, and ED A0 80 decodes to 0xD800.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each bad byte becomes one U+FFFD and the scan moves on by a single byte, so good text after a
// broken sequence survives: E2 82 41 gives two replacements and then "A". The result can be longer
// than the input.
std::string to_lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::expected<std::string, ReadError> read_text_file(const std::filesystem::path& path) {
    auto data = read_file(path);
    if (!data) return data;
    // An err of 0 marks a failure that did not come from the system, so not_found() is false for
    // it.
    if (!is_valid_utf8(*data)) return std::unexpected(ReadError{0, "stream did not contain valid UTF-8"});
    return data;
}

// Different spellings of a path share one mutex because the key is the resolved path, or the
// lexically tidied one if resolving fails. Entries are never removed and the map is never
// destroyed, so the returned reference stays valid until the process ends.
std::mutex& file_lock(const std::filesystem::path& path) {
    static std::mutex map_mu;
    static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(path, ec);
    std::string k = ec ? path.lexically_normal().string() : key.string();
    std::lock_guard lock(map_mu);
    auto& slot = (*locks)[k];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

namespace {

// Follows a chain of symbolic links to the file they finally name, so that a
// rewrite goes through the user's link instead of replacing it.
std::filesystem::path final_target(std::filesystem::path path) {
    // The limit ends cycles such as a -> b -> a. A dangling link yields the missing file it names,
    // which the write then creates.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec) return path;
        // A relative target counts from the link's own folder, not from the working directory.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Whether `name` is one of our temporaries for the file named `base`:
// ".<base>.<16 hex digits>.tmp".
bool is_temporary_of(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + ".";
    // For "a.txt" the prefix is 7 characters long, so a match has exactly 7 + 16 + 4 = 27.
    if (name.size() != prefix.size() + 16 + 4 || name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 16; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Removes the temporaries an earlier, interrupted write of the same file left.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& base) {
    std::error_code ec;
    // Errors are ignored here, as leftovers must not stop the new write.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_temporary_of(name, base)) ::unlink(it->path().c_str());
    }
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& link_path, std::string_view content,
                                                   unsigned mode) {
    const std::filesystem::path path = final_target(link_path);
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string base = path.filename().string();
    struct stat st {};
    // An existing file keeps its permission bits; the mode argument only serves new files.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    remove_stale_temporaries(dir, base);

    // The content is written to an unnamed file, which a kill simply
    // discards; it gets a name only for the instant before the rename.
    // File systems without unnamed files get a named temporary throughout.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::filesystem::path tmp;
    // The form must stay in step with is_temporary_of, or leftovers would no longer be recognised.
    auto next_name = [&] { tmp = dir / fmt::format(".{}.{:016x}.tmp", base, rng()); };
    bool unnamed = true;
    // O_EXCL must stay out of these flags: with O_TMPFILE it forbids giving the file a name later.
    // Mode 0600 keeps the content private until fchmod.
    platform::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd) {
        unnamed = false;
        for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
            next_name();
            fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!fd && errno != EEXIST) return std::unexpected(os_error_text(errno));
        }
        if (!fd) return std::unexpected(os_error_text(EEXIST));
    }
    // The error number is passed by value, so closing and unlinking cannot overwrite it.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        fd.reset();
        if (!unnamed) ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(err));
    };
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Unlike the mode given to open, fchmod is not narrowed by the umask.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    // Must come before the rename, or a crash could leave the final name on incomplete content.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (unnamed) {
        // Another writer of the same file may remove the name as stale
        // between the link and the rename; the open file is linked again.
        std::string self = fmt::format("/proc/self/fd/{}", fd.get());
        bool placed = false;
        for (int attempt = 0; attempt < 16 && !placed; ++attempt) {
            next_name();
            // linkat cannot replace an existing file, hence the separate rename. AT_SYMLINK_FOLLOW
            // makes it link the open file rather than the /proc entry.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST) continue;
                return fail(errno);
            }
            if (::rename(tmp.c_str(), path.c_str()) == 0) {
                placed = true;
            } else if (errno != ENOENT) {
                int e = errno;
                ::unlink(tmp.c_str());
                return fail(e);
            }
        }
        if (!placed) return fail(EAGAIN);
        fd.reset();
    } else {
        // Some file systems report write errors only on close, so it is checked while the old file
        // is still in place.
        if (int e = fd.close(); e != 0) {
            ::unlink(tmp.c_str());
            return std::unexpected(os_error_text(e));
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            int e = errno;
            ::unlink(tmp.c_str());
            return std::unexpected(os_error_text(e));
        }
    }
    // Flushing the directory helps the rename survive a power loss. A failure is ignored because
    // the new content is already in place.
    if (platform::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
    return {};
}

}  // namespace halvane
