// The zip inflater: reader threads that read and inflate a zip's entries
// ahead of the thread that writes them.
#include "services/extract/zip.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fileio.hpp"
#include "platform/folder_files.hpp"

namespace halvane::extract::detail {

namespace {

uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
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

}  // namespace

std::expected<uint64_t, std::string> zip_entry_count(int fd) {
    auto id = platform::identify(fd);
    if (!id) return std::unexpected(os_error_text(id.error()));
    const uint64_t size = id->size;
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, 22 + 65535 + 20));
    std::vector<unsigned char> buf(tail);
    if (tail < 22) return std::unexpected("not a zip archive (end of central directory not found)");
    auto got = platform::read_at(fd, buf.data(), buf.size(), size - tail);
    if (!got || *got != tail) return std::unexpected(!got ? os_error_text(got.error()) : "short read");
    for (size_t i = tail - 22 + 1; i-- > 0;) {
        const unsigned char* p = buf.data() + i;
        if (le32(p) != 0x06054b50) continue;
        uint16_t comment = p[20] | (p[21] << 8);
        if (i + 22 + comment > tail) continue;  // not the real record
        uint64_t count = p[10] | (p[11] << 8);
        if (count == 0xFFFF && i >= 20 && le32(p - 20) == 0x07064b50) {
            uint64_t z64 = le64(p - 20 + 8);
            unsigned char rec[56];
            auto r = platform::read_at(fd, rec, sizeof rec, z64);
            if (!r || *r != sizeof rec || le32(rec) != 0x06064b50)
                return std::unexpected("damaged zip64 end of central directory");
            count = le64(rec + 32);
        }
        return count;
    }
    return std::unexpected("not a zip archive (end of central directory not found)");
}

std::expected<void, std::string> walk_zip(
    const std::string& path, const ZipTexts& texts, const std::function<std::expected<void, std::string>()>& ready,
    const std::function<std::expected<void, std::string>(uint64_t, uint64_t, EntryData&, const EntryInfo&)>& on_entry) {
    auto opened = platform::open_for_reading(path);
    if (!opened) return std::unexpected(texts.open + os_error_text(opened.error()));
    platform::UniqueFd file = std::move(*opened);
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
        if (auto first = platform::identify(fd)) {
            while (1 + more.size() < want) {
                auto f = platform::open_for_reading(path);
                if (!f) break;
                auto id = platform::identify(f->get());
                if (!id || id->device != first->device || id->inode != first->inode) break;
                ArchivePtr b(archive_read_new());
                archive_read_support_format_zip_seekable(b.get());
                if (archive_read_open_fd(b.get(), f->get(), kReadBlock) != ARCHIVE_OK) break;
                more_files.push_back(std::move(*f));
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

}  // namespace halvane::extract::detail
