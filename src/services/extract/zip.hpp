// The zip reader: the entry count from the central directory, and the walk
// over a zip's entries with reader threads that inflate them side by side.
//
// Threads: walk_zip() is called on one thread and calls its callbacks there;
// the entries are read and inflated on threads of its own, which end before
// it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "services/extract/entries.hpp"

namespace halvane::extract::detail {

// The number of entries the zip's central directory announces, from the end
// of central directory record (and its zip64 form).
std::expected<uint64_t, std::string> zip_entry_count(int fd);

struct ZipTexts {
    std::string open;        // "Failed to open file: " ...
    std::string read_zip;    // "Failed to read zip: "
    std::string read_entry;  // "Failed to read zip entry " ... (followed by "{i}: {}")
};

// Opens the zip, calls `ready()` once it is recognised (its error ends the
// walk), and walks its n entries: for each one, `on_entry(i, n, data, e)`
// decides; its error ends the walk. The entries are read and inflated on
// threads of their own: one for a few entries, up to three for many, each
// taking its share of the entries in turn.
std::expected<void, std::string> walk_zip(
    const std::string& path, const ZipTexts& texts, const std::function<std::expected<void, std::string>()>& ready,
    const std::function<std::expected<void, std::string>(uint64_t, uint64_t, EntryData&, const EntryInfo&)>& on_entry);

}  // namespace halvane::extract::detail
