#include "services/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"

namespace halvane::extract {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kStep = 3;
constexpr size_t kReadBlock = 128 * 1024;
constexpr uint64_t kMaxWarnings = 5;

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

bool has_drive_prefix(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::vector<std::string_view> split_parts(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && !is_sep(s[j])) ++j;
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Where an entry failed; decides the error text of the zip readers.
enum class Stage { Dir, Parent, File, Write, Read };

struct EntryError {
    Stage stage;
    std::string text;
    bool refused = false;  // refused by the containment rules, not by the disk
};

EntryError refusal(std::string text) {
    return EntryError{Stage::File, std::move(text), true};
}

using EntryResult = std::expected<void, EntryError>;

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out.push_back('/');
        out += parts[i];
    }
    return out;
}

std::string entry_path_text(archive_entry* e) {
    if (const char* u = archive_entry_pathname_utf8(e)) return u;
    if (const char* p = archive_entry_pathname(e)) return to_lossy_utf8(p);
    return "<unknown>";
}

bool is_ascii(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
}

std::string entry_raw_name(archive_entry* e, bool& known) {
    known = true;
    if (const char* u = archive_entry_pathname_utf8(e)) return u;
    if (const char* p = archive_entry_pathname(e)) return p;
    known = false;
    return {};
}

// What the writer needs of an entry's header, copied out of the reader's
// entry (which the reader overwrites with the next header and which may
// convert names through state shared with the reader).
struct EntryInfo {
    mode_t type = 0;
    mode_t perm = 0;
    std::optional<int64_t> size;
    std::optional<std::string> hardlink;
    std::optional<std::string> symlink;   // the link target as written in the archive
    std::optional<std::string> raw_name;  // none: the name cannot be decoded
    std::string shown;                    // the name as text, for messages

    static EntryInfo of(archive_entry* e) {
        EntryInfo i;
        i.type = archive_entry_filetype(e);
        i.perm = archive_entry_perm(e);
        if (archive_entry_size_is_set(e)) i.size = archive_entry_size(e);
        if (const char* h = archive_entry_hardlink(e)) i.hardlink = h;
        const char* t = archive_entry_symlink_utf8(e);
        if (!t) t = archive_entry_symlink(e);
        if (t) i.symlink = t;
        // A name in plain ASCII reads the same in any character set: taken
        // as stored, without the reader converting it for each entry.
        const char* stored = archive_entry_pathname(e);
        if (stored && is_ascii(stored)) {
            i.raw_name = stored;
            i.shown = stored;
            return i;
        }
        bool known = true;
        std::string raw = entry_raw_name(e, known);
        if (known) i.raw_name = std::move(raw);
        i.shown = entry_path_text(e);
        return i;
    }
};

std::string archive_error(archive* a) {
    const char* s = archive_error_string(a);
    if (s && *s) return s;
    int e = archive_errno(a);
    return e > 0 ? os_error_text(e) : std::string("unknown archive error");
}

// The data of the entry being unpacked: read from the archive reader itself,
// or from the queue a reader thread fills.
class EntryData {
public:
    virtual ~EntryData() = default;
    // The next block (true), the end of the data (true, size 0 and buf
    // null), or the reader's error (false, `error` set).
    virtual bool next(const void** buf, size_t* size, int64_t* offset, std::string& error) = 0;
    // Keeps the bytes of the block that next() returned last where they are
    // until the answer is dropped (on any thread), so they can be written
    // without a copy; nothing when they cannot be kept.
    virtual std::shared_ptr<const void> keep(const void* /*buf*/, size_t /*size*/) { return nullptr; }
};

class ArchiveData : public EntryData {
public:
    explicit ArchiveData(archive* a) : a_(a) {}
    bool next(const void** buf, size_t* size, int64_t* offset, std::string& error) override {
        la_int64_t at = 0;
        int r = archive_read_data_block(a_, buf, size, &at);
        *offset = at;
        if (r == ARCHIVE_EOF) {
            *buf = nullptr;
            *size = 0;
            return true;
        }
        if (r != ARCHIVE_OK) {
            error = archive_error(a_);
            return false;
        }
        return true;
    }

private:
    archive* a_;
};

// Removes whatever but a folder holds the name, so a new entry can take it.
std::expected<void, std::string> clear_name(int dir, const std::string& name, const std::string& shown) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(shown + ": " + os_error_text(errno));
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(shown + ": " + os_error_text(EISDIR));
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(shown + ": " + os_error_text(errno));
    return {};
}

// Creates the file `name` in `dir` for writing, never through a link:
// whatever but a folder holds the name is removed first. `shown` names the
// entry in errors.
std::expected<platform::UniqueFd, EntryError> create_file(int dir, const std::string& name, mode_t mode,
                                                          const std::string& shown) {
    platform::UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && errno == EEXIST) {
        if (auto r = clear_name(dir, name, shown); !r) return std::unexpected(EntryError{Stage::File, r.error()});
        fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    }
    if (!fd) return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(errno)});
    return fd;
}

// An open folder, shared by the folder cache and the files handed to the
// writer threads: it is closed once neither needs it.
using DirHandle = std::shared_ptr<const platform::UniqueFd>;

// Creates a file in `dir` as create_file() does and writes `bytes` into it.
EntryResult write_whole(int dir, const std::string& name, mode_t mode, const std::string& path, std::string_view bytes);

// A few threads that create and write small files handed to them whole, so
// that the file creations, which cost the most for a tree of small files,
// overlap each other and the reading of the next entries. Failures are kept
// with the order the files were handed in.
class FileWriters {
public:
    struct Job {
        int dir = -1;
        DirHandle dir_handle;  // keeps `dir` open until the file is written
        std::string name;
        mode_t mode = 0644;
        std::string path;   // the entry's relative path, for messages
        std::string shown;  // the entry's name as text
        std::string bytes;
        // The file's bytes kept in the archive reader's memory rather than
        // copied into `bytes`, while `kept` is held.
        std::string_view kept_bytes;
        std::shared_ptr<const void> kept;
        uint64_t seq = 0;
    };
    struct Failure {
        uint64_t seq = 0;
        std::string shown;
        EntryError error;
    };

    explicit FileWriters(unsigned threads) : count_(threads) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    // Writes what was handed in before the threads end.
    ~FileWriters() {
        publish();
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        job_cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // Hands a file over. Files are passed to the threads in batches, and a
    // thread takes a few at a time: a hand-over for each small file would
    // cost about as much as writing it.
    void submit(Job job) {
        batch_bytes_ += job.bytes.capacity();
        job.seq = next_seq_++;
        batch_.push_back(std::move(job));
        if (batch_.size() >= kBatch || batch_bytes_ >= kBatchBytes) publish();
    }

    // An empty buffer for the next file's bytes: one of a file written
    // before where there is one, so that the bytes of a tree of small files
    // do not each cost a fresh allocation (and its page faults).
    std::string buffer() {
        if (mine_spare_.empty()) {
            std::lock_guard lock(mu_);
            mine_spare_.swap(spare_);
            spare_bytes_ = 0;
        }
        std::string b;
        if (!mine_spare_.empty()) {
            b = std::move(mine_spare_.back());
            mine_spare_.pop_back();
            b.clear();
        }
        b.reserve(kMinBuffer);
        return b;
    }

    // Waits until every file handed over is written; the failures since the
    // last call, in the order the files were handed in.
    std::vector<Failure> settle() {
        publish();
        std::unique_lock lock(mu_);
        if (outstanding_ > 0) {
            settling_ = true;
            done_cv_.wait(lock, [&] { return outstanding_ == 0; });
            settling_ = false;
        }
        std::sort(failures_.begin(), failures_.end(), [](const Failure& a, const Failure& b) { return a.seq < b.seq; });
        return std::exchange(failures_, {});
    }

private:
    static constexpr size_t kBatch = 32;
    static constexpr size_t kBatchBytes = 2 * 1024 * 1024;
    static constexpr size_t kTake = 4;
    // Queued at most; the batch waits until half of it is written.
    static constexpr size_t kMaxJobs = 1024;
    static constexpr size_t kMaxBytes = 32 * 1024 * 1024;
    // Buffers of written files kept for the next ones; each holds at least
    // kMinBuffer, so that most small files fit one that is kept.
    static constexpr size_t kMaxSpareBytes = 16 * 1024 * 1024;
    static constexpr size_t kMinBuffer = 64 * 1024;

public:
    // Queues the batch, waiting while too much is queued.
    void publish() {
        if (batch_.empty()) return;
        std::unique_lock lock(mu_);
        if (jobs_.size() >= kMaxJobs || queued_bytes_ >= kMaxBytes) {
            submitter_waiting_ = true;
            room_cv_.wait(lock, [&] { return jobs_.size() < kMaxJobs / 2 && queued_bytes_ < kMaxBytes / 2; });
            submitter_waiting_ = false;
        }
        queued_bytes_ += batch_bytes_;
        outstanding_ += batch_.size();
        for (auto& j : batch_) jobs_.push_back(std::move(j));
        batch_.clear();
        batch_bytes_ = 0;
        if (idle_ > 0) job_cv_.notify_one();
    }

private:
    void run() {
        std::vector<Job> mine;
        std::vector<Failure> failed;
        std::unique_lock lock(mu_);
        while (true) {
            if (jobs_.empty()) {
                if (stop_) return;
                ++idle_;
                job_cv_.wait(lock, [&] { return !jobs_.empty() || stop_; });
                --idle_;
                continue;
            }
            size_t take = std::min(kTake, std::max<size_t>(1, jobs_.size() / count_));
            for (size_t i = 0; i < take; ++i) {
                queued_bytes_ -= jobs_.front().bytes.capacity();
                mine.push_back(std::move(jobs_.front()));
                jobs_.pop_front();
            }
            // An idle thread is woken by a busy one rather than by the
            // submitter, whose time counts more.
            if (!jobs_.empty() && idle_ > 0) job_cv_.notify_one();
            if (submitter_waiting_ && jobs_.size() < kMaxJobs / 2 && queued_bytes_ < kMaxBytes / 2)
                room_cv_.notify_one();
            lock.unlock();
            for (auto& job : mine) {
                EntryResult r = write_whole(job.dir, job.name, job.mode, job.path,
                                            job.kept ? job.kept_bytes : std::string_view(job.bytes));
                job.kept.reset();
                job.dir_handle.reset();
                if (!r) failed.push_back(Failure{job.seq, std::move(job.shown), std::move(r.error())});
            }
            size_t done = mine.size();
            lock.lock();
            for (auto& f : failed) failures_.push_back(std::move(f));
            failed.clear();
            for (auto& job : mine) {
                if (job.bytes.capacity() < kMinBuffer || spare_bytes_ + job.bytes.capacity() > kMaxSpareBytes) continue;
                spare_bytes_ += job.bytes.capacity();
                spare_.push_back(std::move(job.bytes));
            }
            mine.clear();
            outstanding_ -= done;
            if (outstanding_ == 0 && settling_) done_cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable job_cv_;   // a job was queued, or stop
    std::condition_variable room_cv_;  // the queue has room again
    std::condition_variable done_cv_;  // every job is done
    std::deque<Job> jobs_;
    std::vector<Failure> failures_;
    size_t queued_bytes_ = 0;
    // The batch being gathered (the submitting thread's only).
    std::vector<Job> batch_;
    size_t batch_bytes_ = 0;
    std::vector<std::string> mine_spare_;  // buffers taken over from spare_ (the submitting thread's only)
    std::vector<std::string> spare_;       // buffers of written files
    size_t spare_bytes_ = 0;
    uint64_t next_seq_ = 0;
    uint64_t outstanding_ = 0;  // queued or being written
    unsigned idle_ = 0;
    bool submitter_waiting_ = false;
    bool settling_ = false;
    bool stop_ = false;
    const size_t count_;
    std::vector<std::thread> threads_;
};

// Hash and equality for looking up string keys by string_view.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Writes entries below one folder with file descriptors relative to it, so
// no path is ever resolved through a link: every folder on the way is opened
// with O_NOFOLLOW, files are created with O_EXCL|O_NOFOLLOW after anything of
// that name (but a folder) is removed.
class DiskWriter {
public:
    static std::expected<std::unique_ptr<DiskWriter>, std::string> open(const std::string& target) {
        std::error_code ec;
        fs::path root = fs::canonical(fs::path(target), ec);
        if (ec) return std::unexpected(os_error_text(ec));
        platform::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return std::unexpected(os_error_text(errno));
        return std::unique_ptr<DiskWriter>(new DiskWriter(std::move(fd)));
    }
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    // Caps the bytes that file entries may write in all (none by default).
    void limit_bytes(uint64_t max) { byte_limit_ = max; }

    // Small files are then written by a few threads of their own: unpack()
    // succeeds once such a file is handed over, and its failure comes from
    // settle(). Entries are still unpacked as if one after the other: an
    // entry that could meet a file not yet written (the same name or a
    // folder on its way) or that looks at what is on disk (a link) waits
    // until the files before it are written. Not with a byte cap.
    void write_files_on_threads() {
        if (byte_limit_) return;
        unsigned cores = std::thread::hardware_concurrency();
        unsigned threads = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 3u);
        writers_ = std::make_unique<FileWriters>(threads);
    }

    // Passes the files gathered for the threads on to them.
    void hand_over_gathered() {
        if (writers_) writers_->publish();
    }

    struct LateFailure {
        std::string shown;  // the entry's name as text
        EntryError error;
    };
    // Waits until every file handed to the threads is written; the failures
    // of those not reported yet, in entry order.
    std::vector<LateFailure> settle() {
        flush_writers();
        return std::exchange(late_, {});
    }

    // Unpacks the entry `e` with its `data` at the relative path `parts` (not empty).
    EntryResult unpack(EntryData& data, const EntryInfo& e, const std::vector<std::string>& parts, bool as_dir) {
        const std::optional<std::string>& hardlink = e.hardlink;
        mode_t type = e.type;
        std::string path;
        if (writers_) {
            path = joined(parts, parts.size());
            if (hardlink || type == AE_IFLNK || meets_pending(path, parts)) {
                flush_writers();
            }
        }
        if (as_dir || type == AE_IFDIR) {
            auto fd = open_dir(parts, parts.size(), true, dir_mode(e));
            if (!fd) return std::unexpected(EntryError{Stage::Dir, fd.error().text, fd.error().refused});
            return {};
        }
        auto parent = open_dir(parts, parts.size() - 1, true, 0755);
        if (!parent) return std::unexpected(EntryError{Stage::Parent, parent.error().text, parent.error().refused});
        const std::string& name = parts.back();
        int dir = (*parent)->get();
        if (hardlink) return make_hardlink(dir, name, parts, hardlink->c_str());
        if (type == AE_IFLNK) return make_symlink(dir, name, parts, e);
        if (type != AE_IFREG && type != 0)
            return std::unexpected(EntryError{Stage::File, joined(parts, parts.size()) + ": unsupported entry type"});
        if (writers_ && e.size && *e.size >= 0 && *e.size <= kThreadedFileMax)
            return hand_over_file(data, e, std::move(*parent), name, std::move(path));
        return write_file(data, e, dir, name, parts);
    }

private:
    explicit DiskWriter(platform::UniqueFd root_fd)
        : root_fd_(std::make_shared<const platform::UniqueFd>(std::move(root_fd))) {}

    static mode_t dir_mode(const EntryInfo& e) {
        mode_t m = e.perm & 0777;
        return m == 0 ? 0755 : (m | 0700);
    }

    // The largest file written by the threads; larger ones are written here,
    // as they are read.
    static constexpr int64_t kThreadedFileMax = 1024 * 1024;

    // Waits for the files handed to the threads; none is pending afterwards.
    void flush_writers() {
        if (!writers_) return;
        for (auto& f : writers_->settle()) late_.push_back(LateFailure{std::move(f.shown), std::move(f.error)});
        pending_.clear();
        released_.clear();
    }

    // Whether the entry at `path` or a folder on its way is a file handed to
    // the threads since they were last waited for.
    bool meets_pending(const std::string& path, const std::vector<std::string>& parts) const {
        if (pending_.empty()) return false;
        size_t len = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            len += (i ? 1 : 0) + parts[i].size();
            if (pending_.find(std::string_view(path).substr(0, len)) != pending_.end()) return true;
        }
        return false;
    }

    // Reads the file's data whole and hands it to the threads: as the reader
    // keeps it where the data comes in one piece it can keep, else copied.
    // When the stream breaks inside it, what came is written here, as the
    // file would have been written while read, and the read error is the
    // answer.
    EntryResult hand_over_file(EntryData& data, const EntryInfo& e, DirHandle dir_handle, const std::string& name,
                               std::string path) {
        int dir = dir_handle->get();
        mode_t mode = e.perm & 0777;
        if (mode == 0) mode = 0644;
        const size_t file_size = static_cast<size_t>(*e.size);
        std::string bytes;
        bool have_buffer = false;
        std::shared_ptr<const void> kept;
        std::string_view kept_bytes;
        auto take_buffer = [&] {
            if (have_buffer) return;
            have_buffer = true;
            bytes = writers_->buffer();
            bytes.reserve(file_size);
            // Bytes kept so far are copied after all.
            bytes.assign(kept_bytes);
            kept.reset();
            kept_bytes = {};
        };
        std::optional<std::string> read_error;
        while (true) {
            const void* buf = nullptr;
            size_t size = 0;
            int64_t offset = 0;
            std::string err;
            if (!data.next(&buf, &size, &offset, err)) {
                read_error = std::move(err);
                break;
            }
            if (!buf) break;
            if (offset < 0) {
                read_error = "negative data offset";
                break;
            }
            if (!have_buffer && !kept && offset == 0 && size == file_size) {
                // The whole file in one block: kept where it is if it can be.
                kept = data.keep(buf, size);
                if (kept) {
                    kept_bytes = std::string_view(static_cast<const char*>(buf), size);
                    continue;
                }
            }
            take_buffer();
            size_t at = static_cast<size_t>(offset);
            if (at > bytes.size()) bytes.resize(at);  // a hole reads as zeros
            // Grown without zeroing what the copy overwrites at once.
            bytes.resize_and_overwrite(std::max(bytes.size(), at + size), [&](char* p, size_t n) {
                std::memcpy(p + at, buf, size);
                return n;
            });
        }
        if (read_error) {
            flush_writers();
            std::string_view got = kept ? kept_bytes : std::string_view(bytes);
            if (auto w = write_whole(dir, name, mode, path, got); !w) return w;
            return std::unexpected(EntryError{Stage::Read, *read_error});
        }
        if (!kept) {
            take_buffer();
            // A sparse file's trailing hole.
            if (bytes.size() < file_size) bytes.resize(file_size);
        }
        pending_.insert(path);
        writers_->submit(FileWriters::Job{dir, std::move(dir_handle), name, mode, std::move(path), e.shown,
                                          std::move(bytes), kept_bytes, std::move(kept)});
        return {};
    }

    // Opens (creating when asked) the folder made of the first `count` parts.
    std::expected<DirHandle, EntryError> open_dir(const std::vector<std::string>& parts, size_t count, bool create,
                                                  mode_t last_mode) {
        if (count == 0) return root_fd_;
        std::string key = joined(parts, count);
        if (auto it = cache_.find(key); it != cache_.end()) {
            it->second.used = ++use_clock_;
            return it->second.handle;
        }
        // Start from the deepest cached ancestor.
        size_t have = count;
        DirHandle at = root_fd_;
        std::string prefix;
        while (have > 0) {
            --have;
            if (have == 0) break;
            prefix = joined(parts, have);
            if (auto it = cache_.find(prefix); it != cache_.end()) {
                it->second.used = ++use_clock_;
                at = it->second.handle;
                break;
            }
        }
        for (size_t i = have; i < count; ++i) {
            const std::string& part = parts[i];
            int fd = at->get();
            // A folder to be created is made first and opened after: looking
            // up a name that is not there yet waits for the files being
            // created beside it, and making it costs no more when it is there.
            if (create) {
                mode_t mode = i + 1 == count ? last_mode : 0755;
                if (::mkdirat(fd, part.c_str(), mode) != 0 && errno != EEXIST)
                    return std::unexpected(
                        EntryError{Stage::Parent, joined(parts, i + 1) + ": " + os_error_text(errno)});
            }
            int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                int err = errno;
                struct stat st {};
                if ((err == ELOOP || err == ENOTDIR) && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode))
                    return std::unexpected(
                        refusal(joined(parts, i + 1) + ": refusing to write through a symbolic link"));
                return std::unexpected(EntryError{Stage::Parent, joined(parts, i + 1) + ": " + os_error_text(err)});
            }
            at = std::make_shared<const platform::UniqueFd>(next);
            remember(joined(parts, i + 1), at);
        }
        return at;
    }

    // Keeps a folder handle for the entries to come. Only a few are kept
    // open: a process's table of open files grows by doubling, and each
    // growth in a process with threads waits for every core to pass a quiet
    // point, which costs milliseconds. The least recently used handle gives
    // way; one still held by a file not yet written stays open until the
    // writer threads are done with it, and when too many are waiting so,
    // the writer threads are waited for.
    void remember(std::string key, DirHandle handle) {
        if (cache_.size() >= kMaxCachedDirs) {
            auto oldest = cache_.begin();
            for (auto it = cache_.begin(); it != cache_.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            std::erase_if(released_, [](const DirHandle& h) { return h.use_count() == 1; });
            if (oldest->second.handle.use_count() > 1) released_.push_back(std::move(oldest->second.handle));
            cache_.erase(oldest);
            if (released_.size() > kMaxReleasedDirs) flush_writers();
        }
        cache_.emplace(std::move(key), CachedDir{std::move(handle), ++use_clock_});
    }

    EntryResult over_budget(const std::vector<std::string>& parts) const {
        return std::unexpected(EntryError{Stage::Write, joined(parts, parts.size()) +
                                                            ": the archive unpacks to more than " +
                                                            std::to_string(*byte_limit_) + " bytes"});
    }

    // Books `n` more bytes against the cap; false when it would be passed.
    bool book(uint64_t n) {
        if (!byte_limit_) return true;
        if (n > *byte_limit_ - bytes_written_) return false;
        bytes_written_ += n;
        return true;
    }

    EntryResult write_file(EntryData& data, const EntryInfo& e, int dir, const std::string& name,
                           const std::vector<std::string>& parts) {
        if (byte_limit_ && e.size && *e.size > 0 && static_cast<uint64_t>(*e.size) > *byte_limit_ - bytes_written_)
            return over_budget(parts);
        mode_t mode = e.perm & 0777;
        if (mode == 0) mode = 0644;
        auto created = create_file(dir, name, mode, joined(parts, parts.size()));
        if (!created) return std::unexpected(std::move(created.error()));
        platform::UniqueFd fd = std::move(*created);

        EntryResult result;
        int64_t end = 0;
        while (true) {
            const void* buf = nullptr;
            size_t size = 0;
            int64_t offset = 0;
            std::string read_error;
            if (!data.next(&buf, &size, &offset, read_error)) {
                // A damaged stream or a checksum mismatch.
                result = std::unexpected(EntryError{Stage::Read, read_error});
                break;
            }
            if (!buf) break;
            const char* p = static_cast<const char*>(buf);
            size_t left = size;
            off_t at = offset;
            if (byte_limit_ &&
                (at < 0 || !book(static_cast<uint64_t>(std::max<int64_t>(at + static_cast<int64_t>(size) - end, 0))))) {
                result = over_budget(parts);
                break;
            }
            while (left > 0) {
                ssize_t w = ::pwrite(fd.get(), p, left, at);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    result = std::unexpected(
                        EntryError{Stage::Write, joined(parts, parts.size()) + ": " + os_error_text(errno)});
                    break;
                }
                p += w;
                at += w;
                left -= static_cast<size_t>(w);
            }
            if (!result) break;
            end = std::max<int64_t>(end, at);
        }
        if (result && e.size && *e.size > end) {
            // A sparse file's trailing hole.
            if (::ftruncate(fd.get(), *e.size) != 0)
                result = std::unexpected(
                    EntryError{Stage::Write, joined(parts, parts.size()) + ": " + os_error_text(errno)});
        }
        if (int closed = fd.close(); closed != 0 && result)
            result =
                std::unexpected(EntryError{Stage::Write, joined(parts, parts.size()) + ": " + os_error_text(closed)});
        return result;
    }

    // Where a link target leads, judged against what is on disk, one
    // component at a time. A ".." step is taken only from a folder reached
    // through real folders from the link's own folder: past a link or a name
    // that does not exist yet, a later entry could change what the step
    // climbs out of, so the target is refused there. Links met on the way are
    // followed (each from its own folder) as the system would.
    struct LinkWalk {
        std::vector<std::string> at;  // the real folders reached, from the root
        bool trusted = true;          // ".." may be taken
        bool known = true;            // `at` exists on disk: names can be looked up
    };
    static constexpr int kMaxLinkHops = 40;

    bool follow_link(LinkWalk& w, std::string_view target, int& hops) {
        if (target.empty() || target.front() == '/' || has_drive_prefix(target)) return false;
        size_t i = 0;
        while (i <= target.size()) {
            size_t j = target.find('/', i);
            if (j == std::string_view::npos) j = target.size();
            std::string_view part = target.substr(i, j - i);
            i = j + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!w.trusted || w.at.empty()) return false;
                w.at.pop_back();
                continue;
            }
            if (!w.known) continue;  // below a name that does not exist: only descends
            std::string path = joined(w.at, w.at.size());
            if (!path.empty()) path.push_back('/');
            path += part;
            struct stat st {};
            if (::fstatat(root_fd_->get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))) {
                w.known = false;
                w.trusted = false;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                w.at.emplace_back(part);
                continue;
            }
            if (++hops > kMaxLinkHops) return false;
            std::string next(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
            ssize_t n = ::readlinkat(root_fd_->get(), path.c_str(), next.data(), next.size());
            if (n < 0 || static_cast<size_t>(n) >= next.size()) return false;
            next.resize(static_cast<size_t>(n));
            // The link's own target starts from its folder, where `at` stands.
            w.trusted = true;
            if (!follow_link(w, next, hops)) return false;
            w.trusted = false;
        }
        return true;
    }

    EntryResult make_symlink(int dir, const std::string& name, const std::vector<std::string>& parts,
                             const EntryInfo& e) {
        const char* t = e.symlink ? e.symlink->c_str() : nullptr;
        std::string shown = joined(parts, parts.size());
        if (!t || !*t) return std::unexpected(EntryError{Stage::File, shown + ": empty link target"});
        std::string_view target = t;
        int hops = 0;
        LinkWalk walk{std::vector<std::string>(parts.begin(), parts.end() - 1)};
        if (!follow_link(walk, target, hops))
            return std::unexpected(
                refusal(shown + ": link target " + std::string(target) + " leaves the target folder"));
        if (auto r = clear_name(dir, name, shown); !r) return std::unexpected(EntryError{Stage::File, r.error()});
        if (::symlinkat(t, dir, name.c_str()) != 0)
            return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(errno)});
        return {};
    }

    EntryResult make_hardlink(int dir, const std::string& name, const std::vector<std::string>& parts,
                              const char* link) {
        std::string shown = joined(parts, parts.size());
        TarName target = tar_entry_name(link);
        if (target.has_parent_step || target.parts.empty() || is_sep(link[0]) || has_drive_prefix(link))
            return std::unexpected(
                refusal(shown + ": hard link target " + std::string(link) + " leaves the target folder"));
        auto tdir = open_dir(target.parts, target.parts.size() - 1, false, 0755);
        if (!tdir) return std::unexpected(EntryError{Stage::File, tdir.error().text, tdir.error().refused});
        // Only a regular file is linked: a second name for a relative symbolic
        // link would give it another folder to start from.
        struct stat tst {};
        if (::fstatat((*tdir)->get(), target.parts.back().c_str(), &tst, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(errno)});
        if (!S_ISREG(tst.st_mode))
            return std::unexpected(
                refusal(shown + ": hard link target " + std::string(link) + " is not a regular file"));
        if (auto r = clear_name(dir, name, shown); !r) return std::unexpected(EntryError{Stage::File, r.error()});
        if (::linkat((*tdir)->get(), target.parts.back().c_str(), dir, name.c_str(), 0) != 0)
            return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(errno)});
        return {};
    }

    struct CachedDir {
        DirHandle handle;
        uint64_t used = 0;  // when last used, on use_clock_
    };
    // Folders below the root kept open (few: see remember()). With the
    // handles held by the writer threads' files and the files being written,
    // an extraction keeps well under 64 files open.
    static constexpr size_t kMaxCachedDirs = 24;
    static constexpr size_t kMaxReleasedDirs = 16;
    std::unordered_map<std::string, CachedDir> cache_;
    uint64_t use_clock_ = 0;
    std::vector<DirHandle> released_;  // left the cache, still held by files not yet written
    DirHandle root_fd_;                // the target folder
    std::optional<uint64_t> byte_limit_;
    uint64_t bytes_written_ = 0;
    std::unordered_set<std::string, NameHash, std::equal_to<>> pending_;  // files handed over since the last wait
    std::vector<LateFailure> late_;         // failures of handed-over files, not reported yet
    std::unique_ptr<FileWriters> writers_;  // ended first: its files use the folders above
};

EntryResult write_whole(int dir, const std::string& name, mode_t mode, const std::string& path,
                        std::string_view bytes) {
    auto created = create_file(dir, name, mode, path);
    if (!created) return std::unexpected(std::move(created.error()));
    platform::UniqueFd fd = std::move(*created);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(EntryError{Stage::Write, path + ": " + os_error_text(errno)});
        }
        done += static_cast<size_t>(w);
    }
    if (int closed = fd.close(); closed != 0)
        return std::unexpected(EntryError{Stage::Write, path + ": " + os_error_text(closed)});
    return {};
}

// ---- archive sources ----------------------------------------------------

// Decompresses a gzip or zstd stream on a thread of its own into large pieces
// that the tar reader takes in turn, so the next data is decompressed while
// the last is written out. The tar reader reads the pieces in place: between
// decompression and the file writes the data is not copied. gzip inflates
// into a few fixed blocks. zstd decodes block by block straight into a ring
// that holds both the window later blocks refer back to and the pieces not
// yet written out (zstd's own streaming decoder would decode into a ring of
// its own and copy every byte out of it).
class StreamInflater {
public:
    enum class Codec { Gzip, Zstd };
    enum class StartFailure { Read, NotThisCodec, Decoder };
    struct StartError {
        StartFailure kind;
        std::string text;
    };

    // Takes the file (read through `progress` when given) and checks that it
    // begins as a stream of `codec` before any thread starts.
    StreamInflater(std::FILE* file, std::unique_ptr<ProgressReader> progress, Codec codec)
        : file_(file), progress_(std::move(progress)), codec_(codec) {
        if (progress_) file_ = nullptr;  // owned by the progress reader
    }
    ~StreamInflater() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        free_cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (zs_) {
            inflateEnd(zs_.get());
        }
        if (zds_) ZSTD_freeDCtx(zds_);
        if (file_) std::fclose(file_);
    }
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    std::expected<void, StartError> start() {
        in_.resize(kInputBlock);
        if (!fill_input(2)) return std::unexpected(StartError{StartFailure::Read, error_});
        bool magic = codec_ == Codec::Gzip
                         ? in_len_ >= 2 && in_[0] == 0x1f && in_[1] == 0x8b
                         : in_len_ >= 4 && in_[0] == 0x28 && in_[1] == 0xb5 && in_[2] == 0x2f && in_[3] == 0xfd;
        if (!magic)
            return std::unexpected(StartError{StartFailure::NotThisCodec,
                                              codec_ == Codec::Gzip ? "not a gzip stream" : "not a zstd stream"});
        if (codec_ == Codec::Gzip) {
            zs_ = std::make_unique<z_stream>();
            if (inflateInit2(zs_.get(), 16 + MAX_WBITS) != Z_OK) {
                zs_.reset();
                return std::unexpected(StartError{StartFailure::Decoder, "cannot create the gzip decoder"});
            }
            // The members' CRC is not computed (libarchive's gzip reader does
            // not check it either): it would cost a fifth of the time, damage
            // still breaks the stream's own structure, and downloads are
            // checked against their digest where the manifest gives one.
            inflateValidate(zs_.get(), 0);
            blocks_.resize(kBlocks);
            for (auto& b : blocks_) {
                b.data.reset(new unsigned char[kOutputBlock]);
                free_.push_back(&b);
            }
            thread_ = std::thread([this] { run_gzip(); });
        } else {
            zds_ = ZSTD_createDCtx();
            if (!zds_) return std::unexpected(StartError{StartFailure::Decoder, "cannot create the zstd decoder"});
            thread_ = std::thread([this] { run_zstd(); });
        }
        return {};
    }

    // The read callback's work: the next piece of decompressed bytes (0 at the
    // end of the stream, -1 with the archive's error set on failure). The
    // piece handed out before goes back to the decompressor once nothing
    // keeps bytes of it.
    la_ssize_t next(archive* a, const void** out) {
        if (before_wait_) before_wait_();
        std::unique_lock lock(mu_);
        give_back();
        wait_for_piece(lock);
        if (!full_.empty()) {
            lend_front();
            *out = out_.back().piece.data;
            return static_cast<la_ssize_t>(out_.back().piece.len);
        }
        if (!error_.empty()) {
            archive_set_error(a, error_errno_ ? error_errno_ : EIO, "%s", error_.c_str());
            return -1;
        }
        return 0;
    }

    // Reads the stream to its end after the tar reader is done with it, so
    // that damage behind the archive's end marker (a bad checksum in the
    // last gzip member, say) is still an error.
    std::expected<void, std::string> drain() {
        if (before_wait_) before_wait_();
        std::unique_lock lock(mu_);
        while (true) {
            give_back();
            wait_for_piece(lock);
            if (full_.empty()) break;
            lend_front();
        }
        if (!error_.empty()) return std::unexpected(error_);
        return {};
    }

    // Called on the tar reader's thread before it may wait for a piece, with
    // no lock held: whatever keeps bytes of earlier pieces must be on its way
    // to release them by then, or the decompressor could wait for room that
    // only the waiting reader would free.
    void set_before_wait(std::function<void()> f) { before_wait_ = std::move(f); }

    // Keeps [buf, buf + size) in place, when it lies in the piece the tar
    // reader reads now, until the answer is dropped: that piece, and for
    // zstd every piece after it, is not filled again until then. Called by
    // the tar reader's thread; the answer may be dropped on any thread, but
    // before the inflater ends.
    std::shared_ptr<const void> keep(const void* buf, size_t size) {
        std::lock_guard lock(mu_);
        if (out_.empty() || out_.back().returned) return nullptr;
        Out& o = out_.back();
        auto* p = static_cast<const unsigned char*>(buf);
        if (p < o.piece.data || p + size > o.piece.data + o.piece.len) return nullptr;
        ++o.holds;
        return std::shared_ptr<const void>(buf, [this, &o](const void*) { release(o); });
    }

private:
    // A piece handed to the tar reader, in the order handed out: read now
    // (the last one), or given back but kept by files not yet written.
    struct Out;
    void release(Out& o) {
        std::lock_guard lock(mu_);
        --o.holds;
        retire();
    }

    // Large enough that the compressed zstd blocks, which must be whole in
    // memory, rarely need the unread rest moved to the front.
    static constexpr size_t kInputBlock = 1024 * 1024;
    // Pieces small enough to be written while still in the processor's
    // cache, enough of them to ride out the other thread's waits for a core.
    static constexpr size_t kOutputBlock = 256 * 1024;
    static constexpr size_t kBlocks = 16;
    // The ring's room for pieces queued or being written, beyond the window.
    static constexpr size_t kRingSlack = kBlocks * kOutputBlock;
    // The tar reader is woken once this many pieces wait (or the
    // decompressor has to wait itself), not for each one.
    static constexpr size_t kWakeBatch = 4;
    // The largest window accepted, as zstd's own streaming decoder does.
    static constexpr uint64_t kMaxWindow = 1ull << ZSTD_WINDOWLOG_LIMIT_DEFAULT;

    struct Block {
        std::unique_ptr<unsigned char[]> data;
        size_t len = 0;
    };
    // Decompressed bytes handed to the tar reader: a gzip block, or a stretch
    // of the zstd ring ending at `end` (counted along the ring's laps).
    struct Piece {
        const unsigned char* data = nullptr;
        size_t len = 0;
        Block* block = nullptr;
        uint64_t end = 0;
    };

    // Reads more input behind what is left until at least `want` bytes are
    // held or the file ends; false on a read error (error_ set).
    bool fill_input(size_t want) {
        if (in_pos_ > 0) {
            std::memmove(in_.data(), in_.data() + in_pos_, in_len_ - in_pos_);
            in_len_ -= in_pos_;
            in_pos_ = 0;
        }
        while (!eof_ && in_len_ < want && in_len_ < in_.size()) {
            long n;
            errno = 0;
            if (progress_) {
                n = progress_->read(in_.data() + in_len_, in_.size() - in_len_);
            } else {
                size_t got = std::fread(in_.data() + in_len_, 1, in_.size() - in_len_, file_);
                n = (got == 0 && std::ferror(file_)) ? -1 : static_cast<long>(got);
            }
            if (n < 0) {
                error_errno_ = errno ? errno : EIO;
                error_ = os_error_text(error_errno_);
                return false;
            }
            if (n == 0) eof_ = true;
            in_len_ += static_cast<size_t>(n);
        }
        return true;
    }

    // ---- the hand-over, both sides under mu_ ----

    // Lends the first full piece to the tar reader.
    void lend_front() {
        out_.push_back(Out{full_.front()});
        full_.pop_front();
    }

    // The tar reader gives back the piece it read last.
    void give_back() {
        if (out_.empty() || out_.back().returned) return;
        out_.back().returned = true;
        retire();
    }

    // Pieces given back and no longer kept go back to the decompressor, in
    // the order they were handed out (the zstd ring is reused in order).
    void retire() {
        bool freed = false;
        while (!out_.empty() && out_.front().returned && out_.front().holds == 0) {
            const Piece& p = out_.front().piece;
            if (p.block)
                free_.push_back(p.block);
            else
                released_ = p.end;
            out_.pop_front();
            freed = true;
        }
        if (freed && producer_waiting_ && room_ready()) free_cv_.notify_one();
    }

    // Whether the waiting decompressor can go on.
    bool room_ready() const {
        if (stop_) return true;
        if (codec_ == Codec::Gzip) return free_.size() >= kBlocks / 2;
        return released_ >= want_released_ || released_ == handed_end_;
    }

    // The tar reader waits for a piece: for a batch of them, unless the
    // decompressor waits too or is done.
    void wait_for_piece(std::unique_lock<std::mutex>& lock) {
        if (!full_.empty() || finished_) return;
        consumer_waiting_ = true;
        full_cv_.wait(lock,
                      [&] { return full_.size() >= kWakeBatch || (!full_.empty() && producer_waiting_) || finished_; });
        consumer_waiting_ = false;
    }

    // The decompressor waits until room_ready(); false once stopped.
    bool wait_for_room(std::unique_lock<std::mutex>& lock) {
        producer_waiting_ = true;
        if (consumer_waiting_ && !full_.empty()) full_cv_.notify_one();
        free_cv_.wait(lock, [&] { return room_ready(); });
        producer_waiting_ = false;
        return !stop_;
    }

    void hand_over(const Piece& p) {
        std::lock_guard lock(mu_);
        full_.push_back(p);
        if (!p.block) handed_end_ = p.end;
        if (consumer_waiting_ && full_.size() >= kWakeBatch) full_cv_.notify_one();
    }

    void finish(std::string error, int err = 0) {
        {
            std::lock_guard lock(mu_);
            if (!error.empty()) {
                error_ = std::move(error);
                error_errno_ = err;
            }
            finished_ = true;
        }
        full_cv_.notify_all();
    }

    // ---- gzip ----

    // Takes a free block to fill; nullptr once stopped.
    Block* take_block() {
        std::unique_lock lock(mu_);
        // Once every block is full, wait until half are free again rather
        // than waking for each one.
        if (free_.empty() && !wait_for_room(lock)) return nullptr;
        if (stop_) return nullptr;
        Block* b = free_.back();
        free_.pop_back();
        b->len = 0;
        return b;
    }

    void hand_over(Block* b) { hand_over(Piece{b->data.get(), b->len, b, 0}); }

    // One inflate step from the input into `b`: whether a member ended, or an error.
    struct Step {
        bool member_end = false;
        std::string error;
    };
    Step inflate_step(Block* b) {
        Step s;
        unsigned char* in = in_.data() + in_pos_;
        size_t avail = in_len_ - in_pos_;
        zs_->next_in = in;
        zs_->avail_in = static_cast<uInt>(avail);
        zs_->next_out = b->data.get() + b->len;
        zs_->avail_out = static_cast<uInt>(kOutputBlock - b->len);
        int r = ::inflate(zs_.get(), Z_NO_FLUSH);
        in_pos_ += avail - zs_->avail_in;
        b->len = kOutputBlock - zs_->avail_out;
        if (r == Z_STREAM_END)
            s.member_end = true;
        else if (r != Z_OK && r != Z_BUF_ERROR)
            s.error = zs_->msg ? zs_->msg : "damaged gzip data";
        return s;
    }

    void run_gzip() {
        Block* b = take_block();
        bool in_member = true;
        auto end = [&](std::string error, int err) {
            if (b->len) hand_over(b);
            finish(std::move(error), err);
        };
        while (b) {
            bool have_input = in_pos_ < in_len_;
            if (!have_input && !eof_) {
                if (!fill_input(1)) return end(error_, error_errno_);
                continue;
            }
            if (!in_member) {
                if (!have_input) return end({}, 0);
                // Another member may follow; anything else after a finished
                // member ends the stream.
                if (in_len_ - in_pos_ < 2 && !fill_input(2)) return end(error_, error_errno_);
                if (in_len_ - in_pos_ < 2 || in_[in_pos_] != 0x1f || in_[in_pos_ + 1] != 0x8b) return end({}, 0);
                inflateReset(zs_.get());
                in_member = true;
            }
            // A step runs without input too: the decoder may hold output
            // that did not fit the last block.
            size_t before = b->len;
            size_t pos_before = in_pos_;
            Step s = inflate_step(b);
            if (!s.error.empty()) return end(s.error, EIO);
            if (s.member_end) in_member = false;
            if (b->len == kOutputBlock) {
                hand_over(b);
                b = take_block();
                continue;
            }
            if (b->len == before && in_pos_ == pos_before && !s.member_end) {
                if (in_pos_ == in_len_ && !eof_) continue;  // more input is read above
                if (in_pos_ == in_len_) return end("truncated gzip input", EIO);
                return end("damaged gzip data", EIO);
            }
        }
    }

    // ---- zstd ----

    // Hands the stretch decoded since the last piece to the tar reader.
    void flush_piece() {
        if (!cur_len_) return;
        hand_over(Piece{ring_.get() + cur_start_, cur_len_, nullptr, lap_ + cur_start_ + cur_len_});
        cur_start_ += cur_len_;
        cur_len_ = 0;
    }

    void fail(std::string error, int err) {
        flush_piece();
        finish(std::move(error), err);
    }

    // A ring of `size` bytes once every piece of the old one is back; false once stopped.
    bool new_ring(size_t size) {
        flush_piece();
        {
            std::unique_lock lock(mu_);
            want_released_ = handed_end_;
            if (released_ != handed_end_ && !wait_for_room(lock)) return false;
            if (stop_) return false;
            released_ = handed_end_ = want_released_ = 0;
        }
        ring_.reset();
        ring_.reset(new (std::nothrow) unsigned char[size]);
        if (!ring_) {
            ring_size_ = 0;
            finish(os_error_text(ENOMEM), ENOMEM);
            return false;
        }
        ring_size_ = size;
        lap_ = pos_ = cur_start_ = cur_len_ = 0;
        return true;
    }

    // Makes room for a block of up to `block` bytes at the write position:
    // back to the ring's start where its end has too little (as zstd's own
    // ring does: what lies there is older than the window), then waiting
    // while pieces not yet written out hold that room. false once stopped.
    bool room_for(size_t block) {
        if (pos_ + block > ring_size_) {
            flush_piece();
            lap_ += ring_size_;
            pos_ = cur_start_ = 0;
        }
        std::unique_lock lock(mu_);
        uint64_t at = lap_ + pos_;
        if (at + block <= released_ + ring_size_) return !stop_;
        lock.unlock();
        flush_piece();
        lock.lock();
        // Wait for a good part of the ring rather than for each piece. The
        // ring holds at least two blocks and the slack beyond the window,
        // so once every piece is back, the room is there.
        want_released_ = at + block + kRingSlack / 2 - ring_size_;
        return wait_for_room(lock);
    }

    void run_zstd() {
        while (true) {
            // A frame begins here, or the stream ends.
            if (in_pos_ == in_len_) {
                if (!fill_input(1)) return fail(error_, error_errno_);
                if (in_pos_ == in_len_) return fail({}, 0);
            }
            ZSTD_frameHeader fh{};
            while (size_t want = ZSTD_getFrameHeader(&fh, in_.data() + in_pos_, in_len_ - in_pos_)) {
                if (ZSTD_isError(want)) return fail(ZSTD_getErrorName(want), EIO);
                size_t had = in_len_ - in_pos_;
                if (!fill_input(want)) return fail(error_, error_errno_);
                if (in_len_ - in_pos_ == had) return fail("truncated zstd input", EIO);
            }
            if (fh.frameType == ZSTD_skippableFrame) {
                // Skipped whole, as the streaming decoder would (the header
                // reader leaves headerSize unset for these).
                uint64_t skip = uint64_t{ZSTD_SKIPPABLEHEADERSIZE} + fh.frameContentSize;
                while (skip > 0) {
                    if (in_pos_ == in_len_) {
                        if (!fill_input(1)) return fail(error_, error_errno_);
                        if (in_pos_ == in_len_) return fail("truncated zstd input", EIO);
                    }
                    size_t n = static_cast<size_t>(std::min<uint64_t>(skip, in_len_ - in_pos_));
                    in_pos_ += n;
                    skip -= n;
                }
                continue;
            }
            if (fh.windowSize > kMaxWindow)
                return fail(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge), EIO);
            size_t block = fh.blockSizeMax;
            size_t need = ZSTD_decodingBufferSize_min(fh.windowSize, fh.frameContentSize);
            if (ZSTD_isError(need)) return fail(ZSTD_getErrorName(need), EIO);
            need = std::max(need, 2 * block) + kRingSlack;
            if (need > ring_size_ && !new_ring(need)) return;
            if (size_t r = ZSTD_decompressBegin(zds_); ZSTD_isError(r)) return fail(ZSTD_getErrorName(r), EIO);
            while (size_t n = ZSTD_nextSrcSizeToDecompress(zds_)) {
                if (in_len_ - in_pos_ < n) {
                    if (!fill_input(n)) return fail(error_, error_errno_);
                    if (in_len_ - in_pos_ < n) return fail("truncated zstd input", EIO);
                }
                if (!room_for(block)) return fail({}, 0);
                size_t got = ZSTD_decompressContinue(zds_, ring_.get() + pos_, block, in_.data() + in_pos_, n);
                if (ZSTD_isError(got)) return fail(ZSTD_getErrorName(got), EIO);
                in_pos_ += n;
                pos_ += got;
                cur_len_ += got;
                if (cur_len_ >= kOutputBlock) flush_piece();
            }
        }
    }

    std::FILE* file_;
    std::unique_ptr<ProgressReader> progress_;
    Codec codec_;
    std::unique_ptr<z_stream> zs_;
    ZSTD_DCtx* zds_ = nullptr;

    // Input, touched by the decompressing thread only (after start()).
    std::vector<unsigned char> in_;
    size_t in_pos_ = 0;
    size_t in_len_ = 0;
    bool eof_ = false;

    // gzip's blocks.
    std::vector<Block> blocks_;
    std::vector<Block*> free_;
    // zstd's ring and the write position in it (decompressing thread only,
    // but the bytes of handed-out pieces, which the tar reader reads).
    std::unique_ptr<unsigned char[]> ring_;
    size_t ring_size_ = 0;
    uint64_t lap_ = 0;      // where the ring's current lap begins, counted along all laps
    size_t pos_ = 0;        // the write position
    size_t cur_start_ = 0;  // the stretch decoded since the last piece
    size_t cur_len_ = 0;

    std::mutex mu_;
    std::condition_variable free_cv_;
    std::condition_variable full_cv_;
    std::deque<Piece> full_;
    struct Out {
        Piece piece;
        uint32_t holds = 0;     // files not yet written that keep bytes of it
        bool returned = false;  // the tar reader is done with it
    };
    std::function<void()> before_wait_;
    std::deque<Out> out_;         // lent to the tar reader, or kept (references stay valid as ends change)
    uint64_t handed_end_ = 0;     // zstd: the end of the last piece handed over
    uint64_t released_ = 0;       // zstd: the end of the last piece given back
    uint64_t want_released_ = 0;  // zstd: what the waiting decompressor needs given back
    bool producer_waiting_ = false;
    bool consumer_waiting_ = false;
    bool stop_ = false;
    bool finished_ = false;
    std::string error_;
    int error_errno_ = 0;
    std::thread thread_;
};

struct TarSource {
    std::unique_ptr<StreamInflater> inflater;
};

// An entry's data read from the tar reader, whose blocks can be kept in the
// decompressor's memory.
class TarData final : public ArchiveData {
public:
    TarData(archive* a, StreamInflater& inflater) : ArchiveData(a), inflater_(inflater) {}
    std::shared_ptr<const void> keep(const void* buf, size_t size) override { return inflater_.keep(buf, size); }

private:
    StreamInflater& inflater_;
};

la_ssize_t tar_read(archive* a, void* client, const void** out) {
    return static_cast<TarSource*>(client)->inflater->next(a, out);
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

struct TarTexts {
    std::string open;     // the file cannot be opened
    std::string zstd;     // the zstd decoder cannot be created
    std::string entries;  // the entry walk cannot start, or the stream is damaged
};

struct OpenedTar {
    std::unique_ptr<TarSource> src;
    ArchivePtr a;  // freed first: it reads from src
};

// `progress`: where read progress is reported (nullptr: not reported).
std::expected<OpenedTar, std::string> open_tar(const std::string& path, bool zstd, const Context* progress,
                                               uint64_t progress_total, const TarTexts& texts) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::unexpected(texts.open + os_error_text(errno));
    auto src = std::make_unique<TarSource>();
    std::unique_ptr<ProgressReader> reader;
    if (progress)
        reader = std::make_unique<ProgressReader>(*progress->events, *progress->clock, f, progress_total, kStep);
    src->inflater = std::make_unique<StreamInflater>(f, std::move(reader),
                                                     zstd ? StreamInflater::Codec::Zstd : StreamInflater::Codec::Gzip);
    if (auto started = src->inflater->start(); !started) {
        if (started.error().kind == StreamInflater::StartFailure::Decoder && zstd)
            return std::unexpected(texts.zstd + started.error().text);
        return std::unexpected(texts.entries + started.error().text);
    }

    ArchivePtr a(archive_read_new());
    archive_read_support_format_tar(a.get());
    if (archive_read_open(a.get(), src.get(), nullptr, tar_read, nullptr) != ARCHIVE_OK)
        return std::unexpected(texts.entries + archive_error(a.get()));
    return OpenedTar{std::move(src), std::move(a)};
}

struct TarCounts {
    uint64_t extracted = 0;
    uint64_t skipped = 0;
};

// Hooks of one tar walk: `on_read_error` for a broken stream, `on_entry_failed`
// for an entry that could not be unpacked (answer false to end the walk).
struct TarHooks {
    std::function<void(const TarCounts&, const std::string& error)> on_read_error;
    std::function<bool(const TarCounts&, const std::string& path, const std::string& error)> on_entry_failed;
};

struct WalkError {
    std::string text;
    bool refused = false;  // an entry broke the containment rules
};

// Walks the entries. The answer is the error text of a damaged stream (a
// read error ends the walk), of an entry the containment rules refused (it
// ends the walk too: such an archive is hostile), of an entry the hooks
// refused to pass over, or success.
std::expected<void, WalkError> walk_tar(OpenedTar& tar, DiskWriter& w, TarCounts& counts, const TarHooks& hooks) {
    archive* a = tar.a.get();
    // Files handed over with their bytes kept in the decompressor's memory
    // reach the writer threads before the reader waits for more.
    StreamInflater& inflater = *tar.src->inflater;
    inflater.set_before_wait([&w] { w.hand_over_gathered(); });
    struct Unhook {
        StreamInflater& i;
        ~Unhook() { i.set_before_wait(nullptr); }
    } unhook{inflater};
    archive_entry* e = nullptr;
    // The failures of files the writer's threads wrote, reported in entry
    // order before anything that comes after them.
    auto report_late = [&]() -> std::optional<WalkError> {
        for (auto& f : w.settle()) {
            --counts.extracted;
            ++counts.skipped;
            if (!hooks.on_entry_failed(counts, f.shown, f.error.text)) return WalkError{f.error.text};
        }
        return std::nullopt;
    };
    while (true) {
        int r = archive_read_next_header(a, &e);
        std::optional<std::string> stream_error;
        if (r == ARCHIVE_EOF) {
            auto rest = tar.src->inflater->drain();
            if (auto late = report_late()) return std::unexpected(*late);
            if (rest) return {};
            stream_error = rest.error();
        }
        if (stream_error || r < ARCHIVE_WARN) {
            if (auto late = report_late()) return std::unexpected(*late);
            std::string err = stream_error ? *stream_error : archive_error(a);
            ++counts.skipped;
            hooks.on_read_error(counts, err);
            return std::unexpected(WalkError{err});
        }
        EntryInfo info = EntryInfo::of(e);
        if (!info.raw_name) {
            if (auto late = report_late()) return std::unexpected(*late);
            ++counts.skipped;
            if (!hooks.on_entry_failed(counts, "<unknown>", "the entry has no name"))
                return std::unexpected(WalkError{"the entry has no name"});
            continue;
        }
        TarName name = tar_entry_name(*info.raw_name);
        if (name.has_parent_step || name.parts.empty()) {
            // Not written, and not a failure.
            ++counts.extracted;
            continue;
        }
        TarData data(a, inflater);
        auto res = w.unpack(data, info, name.parts, false);
        if (res) {
            ++counts.extracted;
            continue;
        }
        if (auto late = report_late()) return std::unexpected(*late);
        ++counts.skipped;
        if (res.error().refused) return std::unexpected(WalkError{res.error().text, true});
        const std::string& shown = info.shown;
        if (res.error().stage == Stage::Read) {
            // The stream broke inside the entry's data: the archive is damaged.
            hooks.on_entry_failed(counts, shown, res.error().text);
            return std::unexpected(WalkError{res.error().text});
        }
        if (!hooks.on_entry_failed(counts, shown, res.error().text))
            return std::unexpected(WalkError{res.error().text});
    }
}

// The target folder with its missing parents, made once the archive is
// recognised (an archive refused for its format leaves no folder behind).
std::expected<void, std::string> make_target(const std::string& target) {
    std::error_code ec;
    fs::create_directories(fs::path(target), ec);
    if (ec) return std::unexpected("Failed to create directory: " + os_error_text(ec));
    return {};
}

// ---- zip ------------------------------------------------------------------

uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The number of entries the zip's central directory announces, from the end
// of central directory record (and its zip64 form).
std::expected<uint64_t, std::string> zip_entry_count(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
    off_t size = st.st_size;
    off_t tail = std::min<off_t>(size, 22 + 65535 + 20);
    std::vector<unsigned char> buf(static_cast<size_t>(tail));
    if (tail < 22) return std::unexpected("not a zip archive (end of central directory not found)");
    ssize_t got = ::pread(fd, buf.data(), buf.size(), size - tail);
    if (got != tail) return std::unexpected(got < 0 ? os_error_text(errno) : "short read");
    for (off_t i = tail - 22; i >= 0; --i) {
        const unsigned char* p = buf.data() + i;
        if (le32(p) != 0x06054b50) continue;
        uint16_t comment = p[20] | (p[21] << 8);
        if (i + 22 + comment > tail) continue;  // not the real record
        uint64_t count = p[10] | (p[11] << 8);
        if (count == 0xFFFF && i >= 20 && le32(p - 20) == 0x07064b50) {
            uint64_t z64 = le64(p - 20 + 8);
            unsigned char rec[56];
            if (::pread(fd, rec, sizeof rec, static_cast<off_t>(z64)) != static_cast<ssize_t>(sizeof rec) ||
                le32(rec) != 0x06064b50)
                return std::unexpected("damaged zip64 end of central directory");
            count = le64(rec + 32);
        }
        return count;
    }
    return std::unexpected("not a zip archive (end of central directory not found)");
}

struct ZipTexts {
    std::string open;        // "Failed to open file: " ...
    std::string read_zip;    // "Failed to read zip: "
    std::string read_entry;  // "Failed to read zip entry " ... (followed by "{i}: {}")
};

// The enclosed name of the current zip entry and whether it is a folder entry.
struct ZipName {
    std::optional<std::vector<std::string>> parts;
    bool is_dir = false;
};

ZipName zip_name_of(const EntryInfo& e) {
    if (!e.raw_name) return {};
    const std::string& raw = *e.raw_name;
    ZipName z;
    z.parts = zip_enclosed_name(raw);
    z.is_dir = (!raw.empty() && is_sep(raw.back())) || e.type == AE_IFDIR;
    return z;
}

// Reads a zip's entries on a thread of its own: each header, and the
// decompressed data of the entries that are written as files, go through a
// bounded queue to the writing thread, so that inflating the next entry
// overlaps writing the last. A reader may take every `step`-th entry from
// `first` on, the others being passed over unread, so that a few readers,
// each with the archive open on its own, inflate side by side. Items arrive
// in archive order; a header the reader cannot take (its own or not) ends
// the queue.
class ZipReader {
public:
    enum class HeaderFailure { None, EndsEarly, Damaged, Encrypted };

    ZipReader(archive* a, uint64_t count, uint64_t first = 0, uint64_t step = 1)
        : a_(a), count_(count), first_(first), step_(step) {
        for (auto& c : chunks_) {
            c.reset(new char[kChunk]);
            free_.push_back(c.get());
        }
        thread_ = std::thread([this] {
            run();
            {
                std::lock_guard lock(mu_);
                done_ = true;
            }
            item_cv_.notify_all();
        });
    }
    ~ZipReader() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        space_cv_.notify_all();
        thread_.join();
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The next entry's header (owned by the reader until the next call), or
    // why there is none.
    std::expected<const EntryInfo*, std::pair<HeaderFailure, std::string>> next_header() {
        std::unique_lock lock(mu_);
        if (lent_) {
            free_.push_back(lent_);
            lent_ = nullptr;
            space_cv_.notify_one();
        }
        // Data of the entry before that nobody took.
        while (true) {
            wait_for_items(lock);
            if (queue_.empty())
                return std::unexpected(std::pair{HeaderFailure::Damaged, std::string("the reader stopped")});
            if (queue_.front().kind == Kind::Header) break;
            drop_front();
        }
        Item it = std::move(queue_.front());
        queue_.pop_front();
        space_cv_.notify_one();
        if (it.failure != HeaderFailure::None) return std::unexpected(std::pair{it.failure, it.text});
        current_ = std::move(it.entry);
        return &current_;
    }

    // The data of the entry from the last `next_header`.
    class Data final : public EntryData {
    public:
        explicit Data(ZipReader& r) : r_(r) {}
        bool next(const void** buf, size_t* size, int64_t* offset, std::string& error) override {
            return r_.next_data(buf, size, offset, error);
        }

    private:
        ZipReader& r_;
    };

private:
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kChunks = 16;
    static constexpr size_t kMaxItems = 256;
    static constexpr size_t kWakeBatch = 16;

    enum class Kind { Header, Data, DataEnd, DataError };
    struct Item {
        Kind kind = Kind::Header;
        EntryInfo entry;  // Header
        HeaderFailure failure = HeaderFailure::None;
        char* chunk = nullptr;  // Data
        size_t size = 0;
        int64_t offset = 0;
        std::string text;  // the error of a failing header or data

        static Item of(Kind k) {
            Item it;
            it.kind = k;
            return it;
        }
    };

    // Under the lock: gives the front item's chunk back and removes it.
    void drop_front() {
        Item& it = queue_.front();
        if (it.chunk) free_.push_back(it.chunk);
        queue_.pop_front();
        space_cv_.notify_one();
    }

    bool next_data(const void** buf, size_t* size, int64_t* offset, std::string& error) {
        std::unique_lock lock(mu_);
        if (lent_) {
            free_.push_back(lent_);
            lent_ = nullptr;
            space_cv_.notify_one();
        }
        wait_for_items(lock);
        if (queue_.empty()) {  // the reader ended: nothing more
            *buf = nullptr;
            *size = 0;
            return true;
        }
        Item& it = queue_.front();
        switch (it.kind) {
            case Kind::Header:  // the entry had no data to read
                *buf = nullptr;
                *size = 0;
                return true;
            case Kind::DataEnd:
                queue_.pop_front();
                space_cv_.notify_one();
                *buf = nullptr;
                *size = 0;
                return true;
            case Kind::DataError:
                error = it.text;
                queue_.pop_front();
                space_cv_.notify_one();
                return false;
            case Kind::Data:
                break;
        }
        lent_ = it.chunk;
        *buf = it.chunk;
        *size = it.size;
        *offset = it.offset;
        queue_.pop_front();
        space_cv_.notify_one();
        return true;
    }

    // Under the lock: waits until an item is queued. An empty queue is left
    // to fill up to a batch (or until the reader ends or has to wait) before
    // the writer is woken: a wake-up for each small entry would cost more
    // than the entry.
    void wait_for_items(std::unique_lock<std::mutex>& lock) {
        if (!queue_.empty()) return;
        writer_waiting_ = true;
        item_cv_.wait(lock,
                      [&] { return queue_.size() >= kWakeBatch || (!queue_.empty() && reader_waiting_) || done_; });
        writer_waiting_ = false;
    }

    // Under the lock: the reader is about to wait; a waiting writer takes
    // what is queued.
    void reader_waits() {
        reader_waiting_ = true;
        if (writer_waiting_) item_cv_.notify_one();
    }

    // Queues an item, waiting for room (until half the queue is free); false
    // once stopped.
    bool push(Item it) {
        std::unique_lock lock(mu_);
        if (queue_.size() >= kMaxItems) {
            reader_waits();
            space_cv_.wait(lock, [&] { return queue_.size() <= kMaxItems / 2 || stop_; });
            reader_waiting_ = false;
        }
        if (stop_) return false;
        queue_.push_back(std::move(it));
        if (writer_waiting_ && queue_.size() >= kWakeBatch) item_cv_.notify_one();
        return true;
    }

    char* take_chunk() {
        std::unique_lock lock(mu_);
        if (free_.empty()) {
            reader_waits();
            space_cv_.wait(lock, [&] { return free_.size() >= kChunks / 2 || stop_; });
            reader_waiting_ = false;
        }
        if (stop_) return nullptr;
        char* c = free_.back();
        free_.pop_back();
        return c;
    }

    // Whether the writer reads this entry's data: files whose name stays
    // inside the folder. The data of other entries is left unread, as the
    // writer would leave it.
    static bool data_wanted(const EntryInfo& e) {
        if (e.type != AE_IFREG && e.type != 0) return false;
        if (e.hardlink) return false;
        ZipName z = zip_name_of(e);
        return z.parts && !z.parts->empty() && !z.is_dir;
    }

    void run() {
        for (uint64_t i = 0; i < count_; ++i) {
            archive_entry* e = nullptr;
            int r = archive_read_next_header(a_, &e);
            Item head = Item::of(Kind::Header);
            if (r == ARCHIVE_EOF)
                head.failure = HeaderFailure::EndsEarly;
            else if (r < ARCHIVE_WARN)
                head.failure = HeaderFailure::Damaged, head.text = archive_error(a_);
            else if (archive_entry_is_encrypted(e))
                head.failure = HeaderFailure::Encrypted;
            if (head.failure != HeaderFailure::None) {
                push(std::move(head));
                return;
            }
            if (i % step_ != first_) continue;  // another reader's
            head.entry = EntryInfo::of(e);
            bool wanted = data_wanted(head.entry);
            if (!push(std::move(head))) return;
            if (!wanted) continue;
            while (true) {
                const void* buf = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                int d = archive_read_data_block(a_, &buf, &size, &offset);
                if (d == ARCHIVE_EOF) {
                    if (!push(Item::of(Kind::DataEnd))) return;
                    break;
                }
                if (d != ARCHIVE_OK) {
                    Item err = Item::of(Kind::DataError);
                    err.text = archive_error(a_);
                    if (!push(std::move(err))) return;
                    break;
                }
                const char* p = static_cast<const char*>(buf);
                while (size > 0) {
                    char* c = take_chunk();
                    if (!c) return;
                    size_t n = std::min(size, kChunk);
                    std::memcpy(c, p, n);
                    Item data = Item::of(Kind::Data);
                    data.chunk = c;
                    data.size = n;
                    data.offset = offset;
                    if (!push(std::move(data))) {
                        std::lock_guard lock(mu_);
                        free_.push_back(c);
                        return;
                    }
                    p += n;
                    size -= n;
                    offset += static_cast<la_int64_t>(n);
                }
            }
        }
    }

    archive* a_;
    uint64_t count_;
    uint64_t first_;
    uint64_t step_;
    std::array<std::unique_ptr<char[]>, kChunks> chunks_;
    std::mutex mu_;
    std::condition_variable item_cv_;   // an item was queued
    std::condition_variable space_cv_;  // room in the queue, a chunk given back, or stop
    std::deque<Item> queue_;
    std::vector<char*> free_;
    char* lent_ = nullptr;  // the chunk the writer reads now
    EntryInfo current_;     // the header handed out last
    bool stop_ = false;
    bool done_ = false;            // the reader has queued its last item
    bool writer_waiting_ = false;  // the writer waits for items
    bool reader_waiting_ = false;  // the reader waits for room or a chunk
    std::thread thread_;
};

// Zip readers: one more for each this many entries, three at most.
constexpr uint64_t kZipEntriesPerReader = 256;
constexpr uint64_t kMaxZipReaders = 3;

// Opens the zip, calls `ready()` once it is recognised (its error ends the
// walk), and walks its n entries: for each one, `on_entry(i, n, data, e)`
// decides; its error ends the walk. The entries are read and inflated on
// threads of their own: one for a few entries, up to three for many, each
// taking its share of the entries in turn.
std::expected<void, std::string> walk_zip(
    const std::string& path, const ZipTexts& texts, const std::function<std::expected<void, std::string>()>& ready,
    const std::function<std::expected<void, std::string>(uint64_t, uint64_t, EntryData&, const EntryInfo&)>& on_entry) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::unexpected(texts.open + os_error_text(errno));
    const int fd = file.get();
    auto n = zip_entry_count(fd);
    if (!n) return std::unexpected(texts.read_zip + n.error());
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (*n > 0 && archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK)
        return std::unexpected(texts.read_zip + archive_error(a.get()));
    if (auto r = ready(); !r) return r;
    if (*n == 0) return {};
    // More readers open the same file again (checked to be the same file);
    // where one cannot, fewer read.
    std::vector<platform::UniqueFd> more_files;
    std::vector<ArchivePtr> more;
    if (*n >= kZipEntriesPerReader) {
        unsigned cores = std::thread::hardware_concurrency();
        uint64_t want = std::min<uint64_t>({kMaxZipReaders, std::max(1u, cores / 2), *n / kZipEntriesPerReader});
        struct stat first {};
        if (::fstat(fd, &first) == 0) {
            while (1 + more.size() < want) {
                platform::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                struct stat st {};
                if (!f || ::fstat(f.get(), &st) != 0 || st.st_dev != first.st_dev || st.st_ino != first.st_ino) break;
                ArchivePtr b(archive_read_new());
                archive_read_support_format_zip_seekable(b.get());
                if (archive_read_open_fd(b.get(), f.get(), kReadBlock) != ARCHIVE_OK) break;
                more_files.push_back(std::move(f));
                more.push_back(std::move(b));
            }
        }
    }
    const uint64_t step = 1 + more.size();
    std::vector<std::unique_ptr<ZipReader>> readers;
    std::vector<std::unique_ptr<ZipReader::Data>> datas;
    for (uint64_t k = 0; k < step; ++k) {
        readers.push_back(std::make_unique<ZipReader>(k == 0 ? a.get() : more[k - 1].get(), *n, k, step));
        datas.push_back(std::make_unique<ZipReader::Data>(*readers.back()));
    }
    for (uint64_t i = 0; i < *n; ++i) {
        ZipReader& reader = *readers[i % step];
        ZipReader::Data& data = *datas[i % step];
        auto e = reader.next_header();
        if (!e) {
            switch (e.error().first) {
                case ZipReader::HeaderFailure::EndsEarly:
                    return std::unexpected(texts.read_entry + std::to_string(i) + ": the central directory ends early");
                case ZipReader::HeaderFailure::Encrypted:
                    return std::unexpected(texts.read_entry + std::to_string(i) +
                                           ": encrypted entries are not supported");
                default:
                    return std::unexpected(texts.read_entry + std::to_string(i) + ": " + e.error().second);
            }
        }
        if (auto res = on_entry(i, *n, data, **e); !res) return res;
    }
    return {};
}

std::string zip_stage_text(const EntryError& err) {
    switch (err.stage) {
        case Stage::Dir:
            return "Failed to create dir: " + err.text;
        case Stage::Parent:
            return "Failed to create parent dir: " + err.text;
        case Stage::File:
            return "Failed to create file: " + err.text;
        case Stage::Write:
        case Stage::Read:
            return "Failed to write file: " + err.text;
    }
    return err.text;
}

// The failure of an archive holding an entry that would reach outside its
// folder: what was unpacked before it stays, the installation stops.
constexpr std::string_view kRefusedText = "Unsafe archive entry: ";

std::string walk_error_text(std::string_view damaged_prefix, const WalkError& err) {
    return std::string(err.refused ? kRefusedText : damaged_prefix) + err.text;
}

Json counts_params(const TarCounts& c) {
    return Json{{"extracted", c.extracted}, {"skipped", c.skipped}};
}

}  // namespace

// ---- entry names --------------------------------------------------------------

std::optional<ArchiveKind> archive_kind(std::string_view path) {
    if (path.ends_with(".tar.gz") || path.ends_with(".tgz")) return ArchiveKind::TarGz;
    if (path.ends_with(".tar.zst")) return ArchiveKind::TarZst;
    if (path.ends_with(".zip")) return ArchiveKind::Zip;
    return std::nullopt;
}

TarName tar_entry_name(std::string_view name) {
    TarName out;
    if (has_drive_prefix(name)) name.remove_prefix(2);
    for (auto part : split_parts(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out.has_parent_step = true;
            out.parts.clear();
            return out;
        }
        out.parts.emplace_back(part);
    }
    return out;
}

std::optional<std::vector<std::string>> zip_enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.empty() || is_sep(name.front()) || has_drive_prefix(name)) return std::nullopt;
    std::vector<std::string> parts;
    for (auto part : split_parts(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return parts;
}

// ---- package and dependency archives ---------------------------------------

std::expected<void, std::string> extract_package_archive(const Context& ctx, const std::string& archive_path,
                                                         const std::string& target_dir, uint64_t archive_size) {
    EventSink& events = *ctx.events;
    auto kind = archive_kind(archive_path);
    if (!kind) return std::unexpected("Unsupported archive format: " + archive_path);

    if (*kind == ArchiveKind::Zip) {
        std::unique_ptr<DiskWriter> writer;
        SteadyInstant last = ctx.clock->now();
        auto res = walk_zip(
            archive_path, {"Failed to open file: ", "Failed to read zip: ", "Failed to read zip entry "},
            [&]() -> std::expected<void, std::string> {
                if (auto m = make_target(target_dir); !m) return m;
                auto w = DiskWriter::open(target_dir);
                if (!w) return std::unexpected("Failed to create dir: " + w.error());
                writer = std::move(*w);
                writer->write_files_on_threads();
                return {};
            },
            [&](uint64_t i, uint64_t n, EntryData& data, const EntryInfo& e) -> std::expected<void, std::string> {
                ZipName z = zip_name_of(e);
                if (!z.parts) return {};  // passed over: nothing written, counted or reported
                if (!z.parts->empty()) {
                    auto r = writer->unpack(data, e, *z.parts, z.is_dir);
                    if (!r) {
                        // A file before it that failed on the writer's threads comes first.
                        if (auto late = writer->settle(); !late.empty())
                            return std::unexpected(zip_stage_text(late.front().error));
                        return std::unexpected(zip_stage_text(r.error()));
                    }
                }
                emit_extract_progress(events, *ctx.clock, kStep, i + 1, n, last);
                return {};
            });
        if (writer) {
            if (auto late = writer->settle(); !late.empty()) return std::unexpected(zip_stage_text(late.front().error));
        }
        if (!res) return res;
        emit_deploy_log(events, "Korvex zip 解压完成 ✅", "install.korvex_zip_done");
        return {};
    }

    bool zst = *kind == ArchiveKind::TarZst;
    auto opened =
        open_tar(archive_path, zst, &ctx, archive_size,
                 {"Failed to open file: ", "Failed to create zstd decoder: ", "Failed to read tar entries: "});
    if (!opened) return std::unexpected(opened.error());
    if (auto m = make_target(target_dir); !m) return m;
    auto writer = DiskWriter::open(target_dir);
    if (!writer) return std::unexpected("Failed to read tar entries: " + writer.error());
    (*writer)->write_files_on_threads();
    TarCounts counts;
    TarHooks hooks{[&events](const TarCounts& c, const std::string& err) {
                       if (c.skipped <= kMaxWarnings)
                           emit_deploy_log(events, "⚠️ 读取条目失败: " + err, "install.read_entry_failed",
                                           Json{{"error", err}});
                   },
                   [&events](const TarCounts& c, const std::string& path, const std::string& err) {
                       if (c.skipped <= kMaxWarnings)
                           emit_deploy_log(events, "⚠️ 跳过条目 " + path + ": " + err, "install.skip_entry",
                                           Json{{"error", err}, {"path", path}});
                       return true;
                   }};
    auto walked = walk_tar(*opened, **writer, counts, hooks);
    // A damaged, cut-short or hostile archive fails the installation; the
    // entries unpacked before stay.
    if (!walked) return std::unexpected(walk_error_text("Failed to read tar entries: ", walked.error()));
    std::string tail =
        "解压 " + std::to_string(counts.extracted) + " 个文件, 跳过 " + std::to_string(counts.skipped) + " 个)";
    if (zst)
        emit_deploy_log(events, "Korvex tar.zst 解压完成 ✅ (" + tail, "install.korvex_zst_done", counts_params(counts));
    else
        emit_deploy_log(events, "Korvex tar.gz 解压完成 ✅ (" + tail, "install.korvex_tar_done", counts_params(counts));
    return {};
}

std::expected<void, std::string> extract_deps_archive(const Context& ctx, const std::string& archive_path,
                                                      const std::string& package_dir) {
    EventSink& events = *ctx.events;
    auto kind = archive_kind(archive_path);
    if (!kind) return {};

    if (*kind == ArchiveKind::Zip) {
        std::unique_ptr<DiskWriter> writer;
        SteadyInstant last = ctx.clock->now();
        auto res = walk_zip(
            archive_path, {"Failed to open deps archive: ", "Failed to read zip: ", "Failed to read deps zip entry "},
            [&]() -> std::expected<void, std::string> {
                if (auto m = make_target(package_dir); !m) return m;
                auto w = DiskWriter::open(package_dir);
                if (!w) return std::unexpected("Failed to open deps archive: " + w.error());
                writer = std::move(*w);
                writer->write_files_on_threads();
                return {};
            },
            [&](uint64_t i, uint64_t n, EntryData& data, const EntryInfo& e) -> std::expected<void, std::string> {
                ZipName z = zip_name_of(e);
                if (!z.parts) return {};
                if (!z.parts->empty()) {
                    auto r = writer->unpack(data, e, *z.parts, z.is_dir);
                    // An entry that cannot be written is left; a damaged or
                    // refused entry is an error.
                    if (!r && r.error().refused) return std::unexpected(std::string(kRefusedText) + r.error().text);
                    if (!r && r.error().stage == Stage::Read)
                        return std::unexpected("Failed to read deps zip entry " + std::to_string(i) + ": " +
                                               r.error().text);
                }
                emit_extract_progress(events, *ctx.clock, kStep, i + 1, n, last);
                return {};
            });
        if (writer) writer->settle();  // files that could not be written are left, as above
        if (!res) return res;
        emit_deploy_log(events, "预置依赖 zip 解压完成 ✅", "install.deps_zip_done");
        return {};
    }

    std::error_code ec;
    uint64_t size = fs::file_size(fs::path(archive_path), ec);
    if (ec) size = 0;
    bool zst = *kind == ArchiveKind::TarZst;
    auto opened = open_tar(
        archive_path, zst, &ctx, size,
        {"Failed to open deps archive: ", "Failed to create zstd decoder: ", "Failed to read deps archive entries: "});
    if (!opened) return std::unexpected(opened.error());
    if (auto m = make_target(package_dir); !m) return m;
    auto writer = DiskWriter::open(package_dir);
    if (!writer) return std::unexpected("Failed to read deps archive entries: " + writer.error());
    (*writer)->write_files_on_threads();
    TarCounts counts;
    TarHooks hooks{[](const TarCounts&, const std::string&) {},
                   [](const TarCounts&, const std::string&, const std::string&) { return true; }};
    auto walked = walk_tar(*opened, **writer, counts, hooks);
    if (!walked) return std::unexpected(walk_error_text("Failed to read deps archive entries: ", walked.error()));
    std::string tail = std::to_string(counts.extracted) + " 文件, 跳过 " + std::to_string(counts.skipped) + ")";
    if (zst)
        emit_deploy_log(events, "预置依赖 zstd 解压完成 ✅ (" + tail, "install.deps_zst_done", counts_params(counts));
    else
        emit_deploy_log(events, "预置依赖解压完成 ✅ (" + tail, "install.deps_tar_done", counts_params(counts));
    return {};
}

// ---- Node.js archives ---------------------------------------------------------

std::expected<void, std::string> unpack_node_tar_gz(const std::string& archive_path, const std::string& target_dir) {
    auto opened = open_tar(archive_path, false, nullptr, 0,
                           {"Failed to open file: ", "Failed to extract tar.gz: ", "Failed to extract tar.gz: "});
    if (!opened) return std::unexpected(opened.error());
    if (auto m = make_target(target_dir); !m) return m;
    auto writer = DiskWriter::open(target_dir);
    if (!writer) return std::unexpected("Failed to extract tar.gz: " + writer.error());
    TarCounts counts;
    TarHooks hooks{[](const TarCounts&, const std::string&) {},
                   [](const TarCounts&, const std::string&, const std::string&) { return false; }};
    auto walked = walk_tar(*opened, **writer, counts, hooks);
    if (!walked) return std::unexpected("Failed to extract tar.gz: " + walked.error().text);
    return {};
}

std::expected<void, std::string> unpack_node_zip(const std::string& archive_path, const std::string& target_dir) {
    std::unique_ptr<DiskWriter> writer;
    return walk_zip(
        archive_path, {"Failed to open file: ", "Failed to read zip: ", "Failed to extract zip: entry "},
        [&]() -> std::expected<void, std::string> {
            if (auto m = make_target(target_dir); !m) return m;
            auto w = DiskWriter::open(target_dir);
            if (!w) return std::unexpected("Failed to extract zip: " + w.error());
            writer = std::move(*w);
            return {};
        },
        [&](uint64_t, uint64_t, EntryData& data, const EntryInfo& e) -> std::expected<void, std::string> {
            ZipName z = zip_name_of(e);
            if (!z.parts)
                return std::unexpected("Failed to extract zip: " + e.shown + ": the name leaves the target folder");
            if (z.parts->empty()) return {};
            auto r = writer->unpack(data, e, *z.parts, z.is_dir);
            if (!r) return std::unexpected("Failed to extract zip: " + r.error().text);
            return {};
        });
}

// ---- archives from outside sources -------------------------------------------

std::expected<void, ZipFailure> unpack_contained_zip(const std::string& archive_path, const std::string& target_dir,
                                                     const ContainedZipLimits& limits) {
    auto failure = [](ZipStage stage, std::string text) { return std::unexpected(ZipFailure{stage, std::move(text)}); };
    platform::UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return failure(ZipStage::Open, os_error_text(errno));
    const int fd = file.get();
    auto n = zip_entry_count(fd);
    if (!n) return failure(ZipStage::Read, n.error());
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (*n > 0 && archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK)
        return failure(ZipStage::Read, archive_error(a.get()));
    if (*n > limits.max_entries)
        return failure(ZipStage::Entry, "the archive holds " + std::to_string(*n) + " entries, more than " +
                                            std::to_string(limits.max_entries));
    if (auto m = make_target(target_dir); !m) return failure(ZipStage::Entry, m.error());
    auto writer = DiskWriter::open(target_dir);
    if (!writer) return failure(ZipStage::Entry, writer.error());
    (*writer)->limit_bytes(limits.max_bytes);
    for (uint64_t i = 0; i < *n; ++i) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            return failure(ZipStage::Entry, "entry " + std::to_string(i) + ": the central directory ends early");
        if (r < ARCHIVE_WARN)
            return failure(ZipStage::Entry, "entry " + std::to_string(i) + ": " + archive_error(a.get()));
        if (archive_entry_is_encrypted(e))
            return failure(ZipStage::Entry, "entry " + std::to_string(i) + ": encrypted entries are not supported");
        EntryInfo info = EntryInfo::of(e);
        ZipName z = zip_name_of(info);
        if (!z.parts) return failure(ZipStage::Entry, info.shown + ": the name leaves the target folder");
        if (z.parts->empty()) continue;
        ArchiveData data(a.get());
        auto res = (*writer)->unpack(data, info, *z.parts, z.is_dir);
        if (!res) return failure(ZipStage::Entry, res.error().text);
    }
    return {};
}

}  // namespace halvane::extract
