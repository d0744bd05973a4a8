// The tar reader: opens a gzip- or zstd-compressed tar with its decompressor
// thread and walks its entries into a DiskWriter.
//
// Threads: an OpenedTar is opened and walked by one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "services/extract/disk_writer.hpp"
#include "services/extract/entries.hpp"
#include "services/extract/stream_inflater.hpp"

namespace halvane::extract::detail {

struct TarSource {
    std::unique_ptr<StreamInflater> inflater;
};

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
                                               uint64_t progress_total, const TarTexts& texts);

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
std::expected<void, WalkError> walk_tar(OpenedTar& tar, DiskWriter& w, TarCounts& counts, const TarHooks& hooks);

}  // namespace halvane::extract::detail
