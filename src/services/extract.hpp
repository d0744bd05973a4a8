// Unpacking the downloaded archives (zip, tar.gz/.tgz, tar.zst) into their
// target folder.
//
// Every write stays inside the target folder: entry names are reduced to
// relative paths, a symbolic link is created only when its target stays
// inside the folder, nothing is ever written through a link (a link met on the
// way to an entry fails that entry; a link at the entry's own name is
// replaced), only permission bits are applied (never owners or special bits),
// and a damaged or cut-short archive is an error, never a success.
//
// Decompression runs on a thread of its own (one per extraction; up to three
// for a zip of many entries, each inflating its share) that feeds the writing
// thread through a small bounded queue. The package and dependency archives
// hand their small files to three more threads that create and write them,
// the outcome staying that of unpacking the entries in archive order. The
// calls still return only when the extraction is over.
//
// Threads: any thread but the GTK main thread: a call waits until the extraction
// is over; the threads it starts end before it returns. archive_kind and the
// name helpers are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"

namespace halvane::extract {

enum class ArchiveKind { TarGz, TarZst, Zip };

// The kind by the path's suffix, byte-exact and case-sensitive:
// ".tar.gz", ".tgz", ".tar.zst", ".zip" in that order.
std::optional<ArchiveKind> archive_kind(std::string_view path);

// Every function below creates its target folder (with missing parents) only
// once the archive is recognised ("Failed to create directory: {}"), so an
// archive refused for its format leaves nothing behind. An entry that would
// reach outside the folder (a link whose target leaves it, judged against what
// is on disk, a write through a link, a hard link leaving it or naming
// anything but a regular file) ends every extraction with an error.

// The Korvex package archive into target_dir. Progress as
// "deploy:progress" events of step 3, one final "deploy:log" line. Failing
// tar entries are counted and the first five warned about, a refused one
// fails it ("Unsafe archive entry: {}"); zip entries whose names leave the
// folder are passed over; any other zip entry failure ends the operation.
std::expected<void, std::string> extract_package_archive(const Context& ctx, const std::string& archive_path,
                                                         const std::string& target_dir, uint64_t archive_size);

// The pre-built dependency archive into the package folder. An unknown
// suffix succeeds at once without a line; entries that cannot be written are
// passed over without a word, a refused one fails it ("Unsafe archive entry: {}").
std::expected<void, std::string> extract_deps_archive(const Context& ctx, const std::string& archive_path,
                                                      const std::string& package_dir);

// The Node.js archives: every entry must unpack, the first failure ends the
// operation ("Failed to extract tar.gz: {}", "Failed to read zip: {}",
// "Failed to extract zip: {}", "Failed to open file: {}"). Tar entries with a
// ".." step are left out silently; a zip entry whose name leaves the folder
// is a failure.
std::expected<void, std::string> unpack_node_tar_gz(const std::string& archive_path, const std::string& target_dir);
std::expected<void, std::string> unpack_node_zip(const std::string& archive_path, const std::string& target_dir);

// A zip archive from an outside source (a skill archive) into its own
// folder, all or nothing from the caller's view: every entry
// must stay inside the folder and unpack, the entry count and the unpacked
// bytes are capped. The stage tells where it failed.
struct ContainedZipLimits {
    uint64_t max_entries = 10'000;
    uint64_t max_bytes = 256ull * 1024 * 1024;
};
enum class ZipStage { Open, Read, Entry };
struct ZipFailure {
    ZipStage stage;
    std::string text;
};
std::expected<void, ZipFailure> unpack_contained_zip(const std::string& archive_path, const std::string& target_dir,
                                                     const ContainedZipLimits& limits);

// Entry-name rules, exposed for tests.
struct TarName {
    std::vector<std::string> parts;  // relative components; empty: nothing to write
    bool has_parent_step = false;    // a ".." component: the entry is not written
};
// Root and drive prefixes and "." components dropped; '/' and '\' separate.
TarName tar_entry_name(std::string_view name);
// The enclosed relative components of a zip entry name, or nothing when the
// name begins at a root or a drive or climbs above the top folder.
std::optional<std::vector<std::string>> zip_enclosed_name(std::string_view name);

}  // namespace halvane::extract
