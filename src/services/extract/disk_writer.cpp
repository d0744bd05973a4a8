#include "services/extract/disk_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/fileio.hpp"
#include "platform/folder_files.hpp"

namespace halvane::extract::detail {

namespace fs = std::filesystem;

std::expected<std::unique_ptr<DiskWriter>, std::string> DiskWriter::open(const std::string& target) {
    std::error_code ec;
    fs::path root = fs::canonical(fs::path(target), ec);
    if (ec) return std::unexpected(os_error_text(ec));
    auto fd = platform::open_folder(root.string());
    if (!fd) return std::unexpected(os_error_text(fd.error()));
    return std::unique_ptr<DiskWriter>(new DiskWriter(std::move(*fd)));
}

void DiskWriter::write_files_on_threads() {
    if (byte_limit_) return;
    unsigned cores = std::thread::hardware_concurrency();
    unsigned threads = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 3u);
    writers_ = std::make_unique<FileWriters>(threads);
}

EntryResult DiskWriter::unpack(EntryData& data, const EntryInfo& e, const std::vector<std::string>& parts,
                               bool as_dir) {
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

void DiskWriter::flush_writers() {
    if (!writers_) return;
    for (auto& f : writers_->settle()) late_.push_back(LateFailure{std::move(f.shown), std::move(f.error)});
    pending_.clear();
    released_.clear();
}

bool DiskWriter::meets_pending(const std::string& path, const std::vector<std::string>& parts) const {
    if (pending_.empty()) return false;
    size_t len = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        len += (i ? 1 : 0) + parts[i].size();
        if (pending_.find(std::string_view(path).substr(0, len)) != pending_.end()) return true;
    }
    return false;
}

EntryResult DiskWriter::hand_over_file(EntryData& data, const EntryInfo& e, DirHandle dir_handle,
                                       const std::string& name, std::string path) {
    int dir = dir_handle->get();
    unsigned mode = e.perm & 0777;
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

std::expected<DirHandle, EntryError> DiskWriter::open_dir(const std::vector<std::string>& parts, size_t count,
                                                          bool create, unsigned last_mode) {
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
            unsigned mode = i + 1 == count ? last_mode : 0755;
            if (int err = platform::make_folder_at(fd, part, mode); err != 0 && err != EEXIST)
                return std::unexpected(EntryError{Stage::Parent, joined(parts, i + 1) + ": " + os_error_text(err)});
        }
        auto next = platform::open_folder_at(fd, part);
        if (!next) {
            int err = next.error();
            if (err == ELOOP || err == ENOTDIR) {
                auto node = platform::node_at(fd, part);
                if (node && node->kind == platform::NodeKind::Link)
                    return std::unexpected(
                        refusal(joined(parts, i + 1) + ": refusing to write through a symbolic link"));
            }
            return std::unexpected(EntryError{Stage::Parent, joined(parts, i + 1) + ": " + os_error_text(err)});
        }
        at = std::make_shared<const platform::UniqueFd>(std::move(*next));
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
void DiskWriter::remember(std::string key, DirHandle handle) {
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

EntryResult DiskWriter::over_budget(const std::vector<std::string>& parts) const {
    return std::unexpected(EntryError{
        Stage::Write,
        joined(parts, parts.size()) + ": the archive unpacks to more than " + std::to_string(*byte_limit_) + " bytes"});
}

EntryResult DiskWriter::write_file(EntryData& data, const EntryInfo& e, int dir, const std::string& name,
                                   const std::vector<std::string>& parts) {
    if (byte_limit_ && e.size && *e.size > 0 && static_cast<uint64_t>(*e.size) > *byte_limit_ - bytes_written_)
        return over_budget(parts);
    unsigned mode = e.perm & 0777;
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
        int64_t at = offset;
        if (byte_limit_ &&
            (at < 0 || !book(static_cast<uint64_t>(std::max<int64_t>(at + static_cast<int64_t>(size) - end, 0))))) {
            result = over_budget(parts);
            break;
        }
        int err = at < 0 ? EINVAL : platform::write_all_at(fd.get(), buf, size, static_cast<uint64_t>(at));
        if (err != 0) {
            result = std::unexpected(EntryError{Stage::Write, joined(parts, parts.size()) + ": " + os_error_text(err)});
            break;
        }
        end = std::max<int64_t>(end, at + static_cast<int64_t>(size));
    }
    if (result && e.size && *e.size > end) {
        // A sparse file's trailing hole.
        if (int err = platform::set_length(fd.get(), static_cast<uint64_t>(*e.size)); err != 0)
            result = std::unexpected(EntryError{Stage::Write, joined(parts, parts.size()) + ": " + os_error_text(err)});
    }
    if (int closed = fd.close(); closed != 0 && result)
        result = std::unexpected(EntryError{Stage::Write, joined(parts, parts.size()) + ": " + os_error_text(closed)});
    return result;
}

}  // namespace halvane::extract::detail
