/*
 * Decodes a gzip or zstd stream on a thread of its own and lends the output to an archive reader
 * piece by piece, without copying it. start() checks the first bytes and starts the thread, which
 * queues pieces in full_; next() and drain() move them to out_, from where retire() returns their
 * memory to the decoder. Gzip output fills blocks from a fixed pool, while zstd output goes round
 * a ring that also serves as the decoder's window. mu_ guards the queues and positions shared by
 * both sides; the input buffer belongs to the decoding thread once it runs.
 */
#include "services/extract/stream_inflater.hpp"

#include <zlib.h>
// The block-level decoder below (ZSTD_decompressContinue and its helpers)
// is outside zstd's stable interface: the program links zstd's static
// library, so the decoder is the one it was built against.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/fileio.hpp"

namespace halvane::extract::detail {

namespace {

// The largest window accepted, as zstd's own streaming decoder does.
constexpr uint64_t kMaxWindow = 1ull << ZSTD_WINDOWLOG_LIMIT_DEFAULT;

}  // namespace

StreamInflater::StreamInflater(std::FILE* file, std::unique_ptr<ProgressReader> progress, Codec codec)
    : file_(file), progress_(std::move(progress)), codec_(codec) {
    if (progress_) file_ = nullptr;  // owned by the progress reader
}

// The thread is joined before the decoders and the file it uses are freed. Holds given out by
// keep() must be gone by then, since dropping one calls back into this object.
StreamInflater::~StreamInflater() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    free_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (zs_) {
        inflateEnd(zs_.get());
    }
    if (zds_) ZSTD_freeDCtx(zds_);
    if (file_) std::fclose(file_);
}

std::expected<void, StreamInflater::StartError> StreamInflater::start() {
    in_.resize(kInputBlock);
    if (!fill_input(2)) return std::unexpected(StartError{StartFailure::Read, error_});
    bool magic = codec_ == Codec::Gzip
                     ? in_len_ >= 2 && in_[0] == 0x1f && in_[1] == 0x8b
                     : in_len_ >= 4 && in_[0] == 0x28 && in_[1] == 0xb5 && in_[2] == 0x2f && in_[3] == 0xfd;
    if (!magic)
        return std::unexpected(
            StartError{StartFailure::NotThisCodec, codec_ == Codec::Gzip ? "not a gzip stream" : "not a zstd stream"});
    if (codec_ == Codec::Gzip) {
        zs_ = std::make_unique<z_stream_s>();
        if (inflateInit2(zs_.get(), 16 + MAX_WBITS) != Z_OK) {
            zs_.reset();
            return std::unexpected(StartError{StartFailure::Decoder, "cannot create the gzip decoder"});
        }
        // The members' CRC is not computed (libarchive's gzip reader does
        // not check it either): it would cost a fifth of the time, damage
        // still breaks the stream's own structure, and downloads are
        // checked against their digest where the manifest gives one.
        inflateValidate(zs_.get(), 0);
        blocks_.resize(kBlocks);
        for (auto& b : blocks_) {
            b.data.reset(new unsigned char[kOutputBlock]);
            free_.push_back(&b);
        }
        thread_ = std::thread([this] { run_gzip(); });
    } else {
        zds_ = ZSTD_createDCtx();
        if (!zds_) return std::unexpected(StartError{StartFailure::Decoder, "cannot create the zstd decoder"});
        thread_ = std::thread([this] { run_zstd(); });
    }
    return {};
}

// Asking for a piece gives back the one before, whose bytes stay valid only under a hold from
// keep(). before_wait_ runs without mu_, because whatever it lets go of may end in release(),
// which locks it. Pieces queued before an error are delivered first; the end is 0 and an error -1.
la_ssize_t StreamInflater::next(archive* a, const void** out) {
    if (before_wait_) before_wait_();
    std::unique_lock lock(mu_);
    give_back();
    wait_for_piece(lock);
    if (!full_.empty()) {
        lend_front();
        *out = out_.back().piece.data;
        return static_cast<la_ssize_t>(out_.back().piece.len);
    }
    if (!error_.empty()) {
        archive_set_error(a, error_errno_ ? error_errno_ : EIO, "%s", error_.c_str());
        return -1;
    }
    return 0;
}

std::expected<void, std::string> StreamInflater::drain() {
    if (before_wait_) before_wait_();
    std::unique_lock lock(mu_);
    while (true) {
        give_back();
        wait_for_piece(lock);
        if (full_.empty()) break;
        lend_front();
    }
    if (!error_.empty()) return std::unexpected(error_);
    return {};
}

// Only the piece lent last can be held, and only when the whole range lies in it; otherwise the
// result is null. The deleter refers to the entry in out_, which stays there because retire() does
// not remove an entry with holds left.
std::shared_ptr<const void> StreamInflater::keep(const void* buf, size_t size) {
    std::lock_guard lock(mu_);
    if (out_.empty() || out_.back().returned) return nullptr;
    Out& o = out_.back();
    auto* p = static_cast<const unsigned char*>(buf);
    if (p < o.piece.data || p + size > o.piece.data + o.piece.len) return nullptr;
    ++o.holds;
    return std::shared_ptr<const void>(buf, [this, &o](const void*) { release(o); });
}

void StreamInflater::release(Out& o) {
    std::lock_guard lock(mu_);
    --o.holds;
    retire();
}

// Moves the unread bytes to the front and reads until `want` of them are there. The end of the
// file also gives true, so callers compare in_len_ - in_pos_ with what they need. error_ is set
// without the lock; the reading side looks at it only after finish() has set finished_.
bool StreamInflater::fill_input(size_t want) {
    if (in_pos_ > 0) {
        std::memmove(in_.data(), in_.data() + in_pos_, in_len_ - in_pos_);
        in_len_ -= in_pos_;
        in_pos_ = 0;
    }
    while (!eof_ && in_len_ < want && in_len_ < in_.size()) {
        long n;
        errno = 0;
        if (progress_) {
            n = progress_->read(in_.data() + in_len_, in_.size() - in_len_);
        } else {
            size_t got = std::fread(in_.data() + in_len_, 1, in_.size() - in_len_, file_);
            n = (got == 0 && std::ferror(file_)) ? -1 : static_cast<long>(got);
        }
        if (n < 0) {
            error_errno_ = errno ? errno : EIO;
            error_ = os_error_text(error_errno_);
            return false;
        }
        if (n == 0) eof_ = true;
        in_len_ += static_cast<size_t>(n);
    }
    return true;
}

void StreamInflater::lend_front() {
    out_.push_back(Out{full_.front()});
    full_.pop_front();
}

void StreamInflater::give_back() {
    if (out_.empty() || out_.back().returned) return;
    out_.back().returned = true;
    retire();
}

// Memory goes back strictly in order, as released_ is a single position in the ring: with pieces
// A, B and C, a hold on A keeps B and C back too, even when both are returned.
void StreamInflater::retire() {
    bool freed = false;
    while (!out_.empty() && out_.front().returned && out_.front().holds == 0) {
        const Piece& p = out_.front().piece;
        if (p.block)
            free_.push_back(p.block);
        else
            released_ = p.end;
        out_.pop_front();
        freed = true;
    }
    if (freed && producer_waiting_ && room_ready()) free_cv_.notify_one();
}

// The decoder sleeps until a good part is free, not for each piece. For the ring, released_ ==
// handed_end_ means every piece is back, so waiting longer could bring nothing.
bool StreamInflater::room_ready() const {
    if (stop_) return true;
    if (codec_ == Codec::Gzip) return free_.size() >= kBlocks / 2;
    return released_ >= want_released_ || released_ == handed_end_;
}

// Sleeps until kWakeBatch pieces are queued, to save thread switches. A single piece is enough
// when the decoder itself waits for room, or both sides could sleep for good.
void StreamInflater::wait_for_piece(std::unique_lock<std::mutex>& lock) {
    if (!full_.empty() || finished_) return;
    consumer_waiting_ = true;
    full_cv_.wait(lock,
                  [&] { return full_.size() >= kWakeBatch || (!full_.empty() && producer_waiting_) || finished_; });
    consumer_waiting_ = false;
}

// producer_waiting_ is set before the reader is woken, since the reader's wait accepts a short
// queue only while it is true. False means the object is being destroyed.
bool StreamInflater::wait_for_room(std::unique_lock<std::mutex>& lock) {
    producer_waiting_ = true;
    if (consumer_waiting_ && !full_.empty()) full_cv_.notify_one();
    free_cv_.wait(lock, [&] { return room_ready(); });
    producer_waiting_ = false;
    return !stop_;
}

void StreamInflater::hand_over(const Piece& p) {
    std::lock_guard lock(mu_);
    full_.push_back(p);
    if (!p.block) handed_end_ = p.end;
    if (consumer_waiting_ && full_.size() >= kWakeBatch) full_cv_.notify_one();
}

void StreamInflater::finish(std::string error, int err) {
    {
        std::lock_guard lock(mu_);
        if (!error.empty()) {
            error_ = std::move(error);
            error_errno_ = err;
        }
        finished_ = true;
    }
    full_cv_.notify_all();
}

StreamInflater::Block* StreamInflater::take_block() {
    std::unique_lock lock(mu_);
    // Once every block is full, wait until half are free again rather
    // than waking for each one.
    if (free_.empty() && !wait_for_room(lock)) return nullptr;
    if (stop_) return nullptr;
    Block* b = free_.back();
    free_.pop_back();
    b->len = 0;
    return b;
}

StreamInflater::Step StreamInflater::inflate_step(Block* b) {
    Step s;
    unsigned char* in = in_.data() + in_pos_;
    size_t avail = in_len_ - in_pos_;
    zs_->next_in = in;
    zs_->avail_in = static_cast<uInt>(avail);
    zs_->next_out = b->data.get() + b->len;
    zs_->avail_out = static_cast<uInt>(kOutputBlock - b->len);
    int r = ::inflate(zs_.get(), Z_NO_FLUSH);
    in_pos_ += avail - zs_->avail_in;
    b->len = kOutputBlock - zs_->avail_out;
    if (r == Z_STREAM_END)
        s.member_end = true;
    else if (r != Z_OK && r != Z_BUF_ERROR)
        s.error = zs_->msg ? zs_->msg : "damaged gzip data";
    return s;
}

void StreamInflater::run_gzip() {
    Block* b = take_block();
    bool in_member = true;
    // The partly filled block goes out before finish(), so output decoded ahead of an error or the
    // end still reaches the reader.
    auto end = [&](std::string error, int err) {
        if (b->len) hand_over(b);
        finish(std::move(error), err);
    };
    while (b) {
        bool have_input = in_pos_ < in_len_;
        if (!have_input && !eof_) {
            if (!fill_input(1)) return end(error_, error_errno_);
            continue;
        }
        if (!in_member) {
            if (!have_input) return end({}, 0);
            // Another member may follow; anything else after a finished
            // member ends the stream.
            if (in_len_ - in_pos_ < 2 && !fill_input(2)) return end(error_, error_errno_);
            if (in_len_ - in_pos_ < 2 || in_[in_pos_] != 0x1f || in_[in_pos_ + 1] != 0x8b) return end({}, 0);
            inflateReset(zs_.get());
            in_member = true;
        }
        // A step runs without input too: the decoder may hold output
        // that did not fit the last block.
        size_t before = b->len;
        size_t pos_before = in_pos_;
        Step s = inflate_step(b);
        if (!s.error.empty()) return end(s.error, EIO);
        if (s.member_end) in_member = false;
        if (b->len == kOutputBlock) {
            hand_over(b);
            b = take_block();
            continue;
        }
        // The step changed nothing. With the input used up, more is read or, at the end of the
        // file, the member is cut short; with input left, the decoder is stuck on bad data.
        if (b->len == before && in_pos_ == pos_before && !s.member_end) {
            if (in_pos_ == in_len_ && !eof_) continue;  // more input is read above
            if (in_pos_ == in_len_) return end("truncated gzip input", EIO);
            return end("damaged gzip data", EIO);
        }
    }
}

void StreamInflater::flush_piece() {
    if (!cur_len_) return;
    hand_over(Piece{ring_.get() + cur_start_, cur_len_, nullptr, lap_ + cur_start_ + cur_len_});
    cur_start_ += cur_len_;
    cur_len_ = 0;
}

void StreamInflater::fail(std::string error, int err) {
    flush_piece();
    finish(std::move(error), err);
}

// Waits until every piece of the old ring is back, as the reader points straight into it, and only
// then frees it and restarts the positions at 0. On false the thread just ends: finish() was
// called or the object is going away.
bool StreamInflater::new_ring(size_t size) {
    flush_piece();
    {
        std::unique_lock lock(mu_);
        want_released_ = handed_end_;
        if (released_ != handed_end_ && !wait_for_room(lock)) return false;
        if (stop_) return false;
        released_ = handed_end_ = want_released_ = 0;
    }
    ring_.reset();
    ring_.reset(new (std::nothrow) unsigned char[size]);
    if (!ring_) {
        ring_size_ = 0;
        finish(os_error_text(ENOMEM), ENOMEM);
        return false;
    }
    ring_size_ = size;
    lap_ = pos_ = cur_start_ = cur_len_ = 0;
    return true;
}

// A block needs unbroken space, so one that does not fit before the ring's end starts a new lap,
// and the bytes left over count as used. With a ring of 1000, pos_ at 950 and a block of 128, lap_
// grows by 1000 and pos_ becomes 0.
bool StreamInflater::room_for(size_t block) {
    if (pos_ + block > ring_size_) {
        flush_piece();
        lap_ += ring_size_;
        pos_ = cur_start_ = 0;
    }
    std::unique_lock lock(mu_);
    uint64_t at = lap_ + pos_;
    // Writing at `at` overwrites what lay one ring size earlier, so that must be released: with a
    // ring of 1000, `at` 1000 and a block of 128, released_ has to be 128 or more.
    if (at + block <= released_ + ring_size_) return !stop_;
    // Unlocked because flush_piece() locks mu_ itself. The pending piece must go out before the
    // wait, as the reader cannot return bytes it was never given.
    lock.unlock();
    flush_piece();
    lock.lock();
    // Wait for a good part of the ring rather than for each piece. The
    // ring holds at least two blocks and the slack beyond the window,
    // so once every piece is back, the room is there.
    want_released_ = at + block + kRingSlack / 2 - ring_size_;
    return wait_for_room(lock);
}

void StreamInflater::run_zstd() {
    while (true) {
        // A frame begins here, or the stream ends.
        if (in_pos_ == in_len_) {
            if (!fill_input(1)) return fail(error_, error_errno_);
            if (in_pos_ == in_len_) return fail({}, 0);
        }
        ZSTD_frameHeader fh{};
        while (size_t want = ZSTD_getFrameHeader(&fh, in_.data() + in_pos_, in_len_ - in_pos_)) {
            if (ZSTD_isError(want)) return fail(ZSTD_getErrorName(want), EIO);
            size_t had = in_len_ - in_pos_;
            if (!fill_input(want)) return fail(error_, error_errno_);
            if (in_len_ - in_pos_ == had) return fail("truncated zstd input", EIO);
        }
        if (fh.frameType == ZSTD_skippableFrame) {
            // Skipped whole, as the streaming decoder would (the header
            // reader leaves headerSize unset for these).
            uint64_t skip = uint64_t{ZSTD_SKIPPABLEHEADERSIZE} + fh.frameContentSize;
            // The frame may be larger than the input buffer: 108 bytes with 60 buffered take 60,
            // refill, then take 48.
            while (skip > 0) {
                if (in_pos_ == in_len_) {
                    if (!fill_input(1)) return fail(error_, error_errno_);
                    if (in_pos_ == in_len_) return fail("truncated zstd input", EIO);
                }
                size_t n = static_cast<size_t>(std::min<uint64_t>(skip, in_len_ - in_pos_));
                in_pos_ += n;
                skip -= n;
            }
            continue;
        }
        if (fh.windowSize > kMaxWindow) return fail(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge), EIO);
        size_t block = fh.blockSizeMax;
        size_t need = ZSTD_decodingBufferSize_min(fh.windowSize, fh.frameContentSize);
        if (ZSTD_isError(need)) return fail(ZSTD_getErrorName(need), EIO);
        need = std::max(need, 2 * block) + kRingSlack;
        if (need > ring_size_ && !new_ring(need)) return;
        if (size_t r = ZSTD_decompressBegin(zds_); ZSTD_isError(r)) return fail(ZSTD_getErrorName(r), EIO);
        // The decoder names the exact byte count of each step, headers included, and 0 ends the
        // frame. A step yields at most one block and may yield nothing, in which case pos_ stays.
        while (size_t n = ZSTD_nextSrcSizeToDecompress(zds_)) {
            if (in_len_ - in_pos_ < n) {
                if (!fill_input(n)) return fail(error_, error_errno_);
                if (in_len_ - in_pos_ < n) return fail("truncated zstd input", EIO);
            }
            if (!room_for(block)) return fail({}, 0);
            size_t got = ZSTD_decompressContinue(zds_, ring_.get() + pos_, block, in_.data() + in_pos_, n);
            if (ZSTD_isError(got)) return fail(ZSTD_getErrorName(got), EIO);
            in_pos_ += n;
            pos_ += got;
            cur_len_ += got;
            // Small blocks are gathered into one piece; what is left at a frame's end goes out
            // with later output or through fail(), which also marks the plain end.
            if (cur_len_ >= kOutputBlock) flush_piece();
        }
    }
}

}  // namespace halvane::extract::detail
