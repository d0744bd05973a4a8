#include "services/extract/tar.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/fileio.hpp"
#include "services/extract.hpp"

namespace halvane::extract::detail {

namespace {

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

}  // namespace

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

}  // namespace halvane::extract::detail
