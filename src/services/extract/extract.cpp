// The public extraction calls: each opens its archive with the reader of
// its format (tar.cpp, zip.cpp), writes through a DiskWriter
// (disk_writer.cpp, links.cpp, file_writers.cpp) and words the outcome.
#include "services/extract.hpp"

#include <filesystem>
#include <memory>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "platform/fileio.hpp"
#include "platform/folder_files.hpp"
#include "services/extract/disk_writer.hpp"
#include "services/extract/entries.hpp"
#include "services/extract/tar.hpp"
#include "services/extract/zip.hpp"

namespace halvane::extract {

namespace fs = std::filesystem;

using namespace detail;

namespace {

constexpr uint64_t kMaxWarnings = 5;

// The target folder with its missing parents, made once the archive is
// recognised (an archive refused for its format leaves no folder behind).
std::expected<void, std::string> make_target(const std::string& target) {
    std::error_code ec;
    fs::create_directories(fs::path(target), ec);
    if (ec) return std::unexpected("Failed to create directory: " + os_error_text(ec));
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
    auto opened = platform::open_for_reading(archive_path);
    if (!opened) return failure(ZipStage::Open, os_error_text(opened.error()));
    platform::UniqueFd file = std::move(*opened);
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
