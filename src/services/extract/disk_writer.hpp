// The disk side of an extraction: writes entries below one folder with
// descriptors relative to it, so no path is ever resolved through a link.
// Every folder on the way is opened without following a link, files are
// created exclusively after anything of that name (but a folder) is
// removed, and a link is made only when its target stays inside the folder
// (links.cpp judges that against what is on disk).
//
// Threads: one thread unpacks the entries; small files may be written by the
// writer threads (file_writers.hpp) that the writer owns.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files.hpp"
#include "services/extract/entries.hpp"
#include "services/extract/file_writers.hpp"

namespace halvane::extract::detail {

// Whether a symbolic link in the folder `link_folder` (its components below
// the root) whose target is `target` leads to a place inside the folder open
// at `root`, judged against what is on disk, one component at a time. A ".."
// step is taken only from a folder reached through real folders from the
// link's own folder: past a link or a name that does not exist yet, a later
// entry could change what the step climbs out of, so the target is refused
// there. Links met on the way are followed (each from its own folder) as the
// system would.
bool link_stays_inside(int root, std::vector<std::string> link_folder, std::string_view target);

class DiskWriter {
public:
    static std::expected<std::unique_ptr<DiskWriter>, std::string> open(const std::string& target);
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
    void write_files_on_threads();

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
    EntryResult unpack(EntryData& data, const EntryInfo& e, const std::vector<std::string>& parts, bool as_dir);

private:
    explicit DiskWriter(platform::UniqueFd root_fd)
        : root_fd_(std::make_shared<const platform::UniqueFd>(std::move(root_fd))) {}

    static unsigned dir_mode(const EntryInfo& e) {
        unsigned m = e.perm & 0777;
        return m == 0 ? 0755 : (m | 0700);
    }

    // The largest file written by the threads; larger ones are written here,
    // as they are read.
    static constexpr int64_t kThreadedFileMax = 1024 * 1024;

    // Waits for the files handed to the threads; none is pending afterwards.
    void flush_writers();

    // Whether the entry at `path` or a folder on its way is a file handed to
    // the threads since they were last waited for.
    bool meets_pending(const std::string& path, const std::vector<std::string>& parts) const;

    // Reads the file's data whole and hands it to the threads: as the reader
    // keeps it where the data comes in one piece it can keep, else copied.
    // When the stream breaks inside it, what came is written here, as the
    // file would have been written while read, and the read error is the
    // answer.
    EntryResult hand_over_file(EntryData& data, const EntryInfo& e, DirHandle dir_handle, const std::string& name,
                               std::string path);

    // Opens (creating when asked) the folder made of the first `count` parts.
    std::expected<DirHandle, EntryError> open_dir(const std::vector<std::string>& parts, size_t count, bool create,
                                                  unsigned last_mode);

    // Keeps a folder handle for the entries to come (see disk_writer.cpp).
    void remember(std::string key, DirHandle handle);

    EntryResult over_budget(const std::vector<std::string>& parts) const;

    // Books `n` more bytes against the cap; false when it would be passed.
    bool book(uint64_t n) {
        if (!byte_limit_) return true;
        if (n > *byte_limit_ - bytes_written_) return false;
        bytes_written_ += n;
        return true;
    }

    EntryResult write_file(EntryData& data, const EntryInfo& e, int dir, const std::string& name,
                           const std::vector<std::string>& parts);

    // Links, made only where they stay inside (links.cpp).
    EntryResult make_symlink(int dir, const std::string& name, const std::vector<std::string>& parts,
                             const EntryInfo& e);
    EntryResult make_hardlink(int dir, const std::string& name, const std::vector<std::string>& parts,
                              const char* link);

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

}  // namespace halvane::extract::detail
