#include "services/download.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "platform/files.hpp"

namespace halvane::download {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Measured durations (rates) use the real monotonic clock; the progress
// throttle uses the injectable one.
using Steady = std::chrono::steady_clock;

// Between making a part file and taking its lock, a sweep of its folder in
// this process would see it unheld: both happen under this lock. (Another
// process of ours finds it held or not yet made.)
std::mutex g_parts_mu;

// A new part file beside `dest`, held under its lock; removed unless renamed
// to `dest`.
class PartFile {
public:
    static std::expected<PartFile, std::error_code> create(const fs::path& dest) {
        std::random_device rd;
        std::lock_guard lock(g_parts_mu);
        for (int tries = 0; tries < 16; ++tries) {
            fs::path p = dest.parent_path() / fmt::format(".{}.part-{:08x}", dest.filename().string(), rd());
            auto f = platform::File::create_new(p);
            if (f) {
                f->try_lock();
                return PartFile(std::move(p), std::move(*f));
            }
            if (f.error() != std::errc::file_exists) return std::unexpected(f.error());
        }
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }

    PartFile(PartFile&& o) noexcept : path_(std::move(o.path_)), file_(std::move(o.file_)) { o.path_.clear(); }
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() { discard(); }

    platform::File& file() { return file_; }

    // Flushes the content to the disk and closes the file.
    std::error_code close() {
        if (auto ec = file_.sync()) {
            file_.close();
            return ec;
        }
        return file_.close();
    }

    // Removes the file (its name first, so that no sweep finds it unheld).
    void discard() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
            path_.clear();
        }
        file_.close();
    }

    // Renames the file to `dest` and flushes the folder's entries.
    std::error_code commit(const fs::path& dest) {
        std::error_code ec;
        fs::rename(path_, dest, ec);
        if (ec) return ec;
        path_.clear();
        // The new content is on the disk already; a folder that cannot be
        // flushed only leaves the rename to the system's own time.
        platform::sync_folder(dest.parent_path());
        return {};
    }

private:
    PartFile(fs::path p, platform::File f) : path_(std::move(p)), file_(std::move(f)) {}
    fs::path path_;
    platform::File file_;
};

// Writes a stream of bytes to a file and hashes it, off the caller's thread.
// The caller (the transfer's receiving thread) only copies each chunk into a
// ring of blocks of our own, while the chunk is still in its cache; a writer
// thread writes the filled blocks to the file in order and a hasher thread
// hashes the same blocks from memory. A block goes back to the ring once both
// are done with it. The receiving thread waits only when the ring is full, and
// each of the three threads has less to do than one thread that receives and
// writes, so the download keeps its pace when the CPU is shared with other
// programs. The digest covers exactly the bytes handed to the file.
//
// A failed write stops everything: the next feed() answers false (the
// transfer stops there, at most a ring's worth later) and error() holds the
// system's code.
class DigestWriter {
public:
    DigestWriter(platform::File& file, DigestKind kind)
        : file_(file), storage_(new char[kBlocks * kBlockSize]), digest_(kind) {
        writer_ = std::thread([this] { write_loop(); });
        try {
            hasher_ = std::thread([this] { hash_loop(); });
        } catch (...) {
            {
                std::lock_guard lock(mu_);
                done_ = true;
            }
            work_cv_.notify_all();
            writer_.join();
            throw;
        }
    }

    ~DigestWriter() { finish(); }
    DigestWriter(const DigestWriter&) = delete;
    DigestWriter& operator=(const DigestWriter&) = delete;

    // False once a write has failed (error() tells why).
    bool feed(std::string_view bytes) {
        while (!bytes.empty()) {
            if (failed_.load(std::memory_order_acquire)) return false;
            if (fill_ == kBlockSize) {
                publish();
                if (!next_block()) return false;
            }
            size_t n = std::min(bytes.size(), kBlockSize - fill_);
            std::memcpy(block(filled_) + fill_, bytes.data(), n);
            fill_ += n;
            bytes.remove_prefix(n);
        }
        return !failed_.load(std::memory_order_acquire);
    }

    // Hands over the last block and waits for the file and the digest to
    // take everything; false when a write failed.
    bool finish() {
        if (finished_) return !failed_.load(std::memory_order_acquire);
        finished_ = true;
        if (fill_ > 0) publish();
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        work_cv_.notify_all();
        writer_.join();
        hasher_.join();
        return !failed_.load(std::memory_order_acquire);
    }

    // After a feed() or finish() that answered false.
    std::error_code error() const {
        std::lock_guard lock(mu_);
        return write_error_;
    }
    // After finish().
    std::string hex_digest() { return digest_.hex_digest(); }

private:
    // 16 MiB in flight: enough for one thread to be off the CPU for a
    // while without stalling the others. Each block is one write: writes of
    // 1 MiB and more make the kernel look for page-cache folios as large,
    // which once memory is fragmented costs the writer more than twice the
    // time of the copy itself.
    static constexpr size_t kBlockSize = 256u << 10;
    static constexpr size_t kBlocks = 64;
    static constexpr size_t kHashStep = 1024;
    static constexpr size_t kPrefetchDistance = 2048;

    char* block(uint64_t seq) { return storage_.get() + (seq % kBlocks) * kBlockSize; }

    // Hands the current block (full, or the last one) to the writer and the hasher.
    void publish() {
        bool wake;
        {
            std::lock_guard lock(mu_);
            sizes_[filled_ % kBlocks] = fill_;
            ++filled_;
            wake = workers_waiting_ > 0;
        }
        fill_ = 0;
        if (wake) work_cv_.notify_all();
    }

    // Waits until the block after the last published one is free again;
    // false when a write failed meanwhile.
    bool next_block() {
        std::unique_lock lock(mu_);
        if (filled_ - std::min(written_, hashed_) < kBlocks) return true;
        feeder_waiting_ = true;
        space_cv_.wait(lock, [&] {
            return failed_.load(std::memory_order_relaxed) || filled_ - std::min(written_, hashed_) < kBlocks;
        });
        feeder_waiting_ = false;
        return !failed_.load(std::memory_order_relaxed);
    }

    // Runs `work` on each published block in order, `done` counting the
    // blocks finished; stops after the last block or when `work` fails.
    template <typename Work>
    void consume(uint64_t& done, Work work) {
        for (uint64_t seq = 0;; ++seq) {
            {
                std::unique_lock lock(mu_);
                done = seq;
                if (feeder_waiting_) space_cv_.notify_one();
                if (filled_ == seq && !done_ && !failed_.load(std::memory_order_relaxed)) {
                    ++workers_waiting_;
                    work_cv_.wait(lock,
                                  [&] { return filled_ != seq || done_ || failed_.load(std::memory_order_relaxed); });
                    --workers_waiting_;
                }
                if (failed_.load(std::memory_order_relaxed) || filled_ == seq) return;
            }
            if (!work(block(seq), sizes_[seq % kBlocks])) return;
        }
    }

    void write_loop() {
        consume(written_, [this](const char* data, size_t size) {
            if (auto ec = file_.write_all(std::string_view(data, size))) {
                {
                    std::lock_guard lock(mu_);
                    write_error_ = ec;
                    failed_.store(true, std::memory_order_release);
                }
                space_cv_.notify_one();
                work_cv_.notify_all();
                return false;
            }
            return true;
        });
    }

    void hash_loop() {
        consume(hashed_, [this](const char* data, size_t size) {
            // A block has usually left the caches by the time its turn
            // comes; hashing it in small steps while the next lines are
            // being fetched keeps the digest at the speed of cached data.
            for (size_t at = 0; at < size; at += kHashStep) {
                const size_t n = std::min(kHashStep, size - at);
                const size_t ahead = at + kPrefetchDistance;
                for (size_t line = ahead; line < std::min(size, ahead + kHashStep); line += 64)
                    __builtin_prefetch(data + line, 0, 3);
                digest_.update(data + at, n);
            }
            return true;
        });
    }

    platform::File& file_;
    std::unique_ptr<char[]> storage_;
    std::array<size_t, kBlocks> sizes_{};  // of the published blocks, by slot

    mutable std::mutex mu_;
    std::condition_variable work_cv_;   // a block was published, or the end
    std::condition_variable space_cv_;  // a block may be free again, or a failure
    uint64_t filled_ = 0;               // blocks published
    uint64_t written_ = 0;              // blocks the writer is done with
    uint64_t hashed_ = 0;               // blocks the hasher is done with
    int workers_waiting_ = 0;
    bool feeder_waiting_ = false;
    bool done_ = false;
    std::atomic<bool> failed_{false};
    std::error_code write_error_;

    size_t fill_ = 0;  // bytes in the current block; the caller's thread only
    bool finished_ = false;
    Hasher digest_;
    std::thread writer_;
    std::thread hasher_;
};

}  // namespace

bool is_part_name(std::string_view name) {
    constexpr std::string_view kMark = ".part-";
    constexpr size_t kHex = 8;
    if (name.size() < 2 + kMark.size() + kHex || name.front() != '.') return false;
    std::string_view hex = name.substr(name.size() - kHex);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    return name.substr(name.size() - kHex - kMark.size(), kMark.size()) == kMark;
}

size_t remove_stale_parts(const fs::path& folder) {
    size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec) return 0;
    for (const auto& entry : it) {
        if (!is_part_name(entry.path().filename().string())) continue;
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
        auto file = platform::File::open_read(entry.path());
        if (!file) continue;
        std::lock_guard lock(g_parts_mu);
        if (!file->try_lock()) continue;  // a live download's
        std::error_code rm_ec;
        if (fs::remove(entry.path(), rm_ec)) ++removed;
    }
    return removed;
}

std::expected<Done, Error> to_file(const Context& ctx, const Job& job) {
    auto client = ctx.http_client(job.options);
    if (!client) {
        Error e;
        e.kind = Failure::Client;
        e.text = client.error();
        return std::unexpected(std::move(e));
    }

    const fs::path& dest = job.dest;
    uint64_t total = 0;
    uint64_t received = 0;
    Steady::time_point response_at{};
    Clock::Instant last_progress{};
    std::optional<PartFile> part;
    std::optional<DigestWriter> sink;
    std::optional<std::error_code> setup_error;
    bool cancelled = false;

    http::Request request;
    request.url = job.url;
    request.headers = {{"Accept", "*/*"}};
    auto head = client->stream(
        request,
        [&](const http::ResponseHead& h) {
            if (!h.success()) return http::Next::Stop;
            total = h.content_length.value_or(0);
            received = 0;
            response_at = Steady::now();
            if (dest.has_parent_path()) {
                std::error_code ec;
                fs::create_directories(dest.parent_path(), ec);
                if (ec) {
                    setup_error = ec;
                    return http::Next::Stop;
                }
            }
            remove_stale_parts(dest.parent_path());
            auto pf = PartFile::create(dest);
            if (!pf) {
                setup_error = pf.error();
                return http::Next::Stop;
            }
            part.emplace(std::move(*pf));
            sink.emplace(part->file(), job.digest);
            last_progress = ctx.clock->now();
            return http::Next::Read;
        },
        [&](std::string_view chunk) {
            if (job.cancel && job.cancel->load()) {
                cancelled = true;
                return false;
            }
            if (!sink->feed(chunk)) return false;
            received += chunk.size();
            auto now = ctx.clock->now();
            if (job.on_progress && now - last_progress >= 100ms) {
                job.on_progress(Progress{received, total, seconds_since(response_at)});
                last_progress = now;
            }
            return true;
        });

    auto failed = [&](Failure kind, std::string text = {}, std::error_code code = {}) {
        if (sink) sink->finish();
        if (part) part->discard();
        Error e;
        e.kind = kind;
        e.text = std::move(text);
        e.code = code;
        e.bytes = received;
        e.total = total;
        return std::unexpected(std::move(e));
    };
    if (!head) {
        const auto& err = head.error();
        if (err.kind == http::ErrorKind::NoResponse) return failed(Failure::Connect, err.text);
        if (cancelled || (err.kind == http::ErrorKind::Body && job.cancel && job.cancel->load()))
            return failed(Failure::Cancelled);
        if (err.kind == http::ErrorKind::Body) return failed(Failure::Body, err.text);
        sink->finish();
        return failed(Failure::Write, {}, sink->error());
    }
    if (!head->success()) {
        auto e = failed(Failure::Status);
        e.error().status = head->status;
        return e;
    }
    if (setup_error) return failed(Failure::Setup, {}, *setup_error);
    if (!part || !sink) return failed(Failure::Write, {}, std::make_error_code(std::errc::io_error));
    if (!sink->finish()) return failed(Failure::Write, {}, sink->error());
    if (auto ec = part->close()) return failed(Failure::Write, {}, ec);

    Done done{received, total, seconds_since(response_at), sink->hex_digest()};
    if (job.expected && !digest_matches(*job.expected, done.digest)) {
        auto e = failed(Failure::Digest);
        e.error().actual = done.digest;
        return e;
    }
    if (auto ec = part->commit(dest)) return failed(Failure::Write, {}, ec);
    return done;
}

}  // namespace halvane::download
