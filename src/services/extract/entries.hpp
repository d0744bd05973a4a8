// The extraction's shared pieces: where an entry failed, what the writer
// needs of an entry's header, where an entry's data comes from, and the
// entry-name rules every reader applies.
//
// Threads: EntryInfo and EntryError are plain values; an EntryData is read
// by the writing thread only.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::extract::detail {

// The step whose progress the package and dependency archives report.
constexpr uint32_t kStep = 3;
// The read size of the zip readers.
constexpr size_t kReadBlock = 128 * 1024;

bool is_sep(char c);
bool has_drive_prefix(std::string_view s);

// The first `count` parts joined with '/'.
std::string joined(const std::vector<std::string>& parts, size_t count);

// Where an entry failed; decides the error text of the zip readers.
enum class Stage { Dir, Parent, File, Write, Read };

struct EntryError {
    Stage stage;
    std::string text;
    bool refused = false;  // refused by the containment rules, not by the disk
};

inline EntryError refusal(std::string text) {
    return EntryError{Stage::File, std::move(text), true};
}

using EntryResult = std::expected<void, EntryError>;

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

    static EntryInfo of(archive_entry* e);
};

// The archive reader's error as text.
std::string archive_error(archive* a);

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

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
    bool next(const void** buf, size_t* size, int64_t* offset, std::string& error) override;

private:
    archive* a_;
};

// The enclosed name of a zip entry and whether it is a folder entry.
struct ZipName {
    std::optional<std::vector<std::string>> parts;
    bool is_dir = false;
};
ZipName zip_name_of(const EntryInfo& e);

// Hash and equality for looking up string keys by string_view.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace halvane::extract::detail
