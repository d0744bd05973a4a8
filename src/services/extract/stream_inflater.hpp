// The tar archives' decompressor (gzip or zstd) on a thread of its own.
//
// Threads: made, started and read (next, drain, keep, set_before_wait) by
// the thread that reads the tar; decompresses on a thread of its own, which
// ends with it. What keep() answers may be dropped on any thread, before the
// inflater ends.
#pragma once

#include <archive.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/events.hpp"

// The decoders' own states (zlib.h, zstd.h), kept out of this header.
struct z_stream_s;
struct ZSTD_DCtx_s;

namespace halvane::extract::detail {

// Decompresses a gzip or zstd stream on a thread of its own into large pieces
// that the tar reader takes in turn, so the next data is decompressed while
// the last is written out. The tar reader reads the pieces in place: between
// decompression and the file writes the data is not copied. gzip inflates
// into a few fixed blocks. zstd decodes block by block straight into a ring
// that holds both the window later blocks refer back to and the pieces not
// yet written out (zstd's own streaming decoder would decode into a ring of
// its own and copy every byte out of it).
class StreamInflater {
public:
    enum class Codec { Gzip, Zstd };
    enum class StartFailure { Read, NotThisCodec, Decoder };
    struct StartError {
        StartFailure kind;
        std::string text;
    };

    // Takes the file (read through `progress` when given) and checks that it
    // begins as a stream of `codec` before any thread starts.
    StreamInflater(std::FILE* file, std::unique_ptr<ProgressReader> progress, Codec codec);
    ~StreamInflater();
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    std::expected<void, StartError> start();

    // The read callback's work: the next piece of decompressed bytes (0 at the
    // end of the stream, -1 with the archive's error set on failure). The
    // piece handed out before goes back to the decompressor once nothing
    // keeps bytes of it.
    la_ssize_t next(archive* a, const void** out);

    // Reads the stream to its end after the tar reader is done with it, so
    // that damage behind the archive's end marker (a bad checksum in the
    // last gzip member, say) is still an error.
    std::expected<void, std::string> drain();

    // Called on the tar reader's thread before it may wait for a piece, with
    // no lock held: whatever keeps bytes of earlier pieces must be on its way
    // to release them by then, or the decompressor could wait for room that
    // only the waiting reader would free.
    void set_before_wait(std::function<void()> f) { before_wait_ = std::move(f); }

    // Keeps [buf, buf + size) in place, when it lies in the piece the tar
    // reader reads now, until the answer is dropped: that piece, and for
    // zstd every piece after it, is not filled again until then. Called by
    // the tar reader's thread; the answer may be dropped on any thread, but
    // before the inflater ends.
    std::shared_ptr<const void> keep(const void* buf, size_t size);

private:
    // A piece handed to the tar reader, in the order handed out: read now
    // (the last one), or given back but kept by files not yet written.
    struct Out;
    void release(Out& o);

    // Large enough that the compressed zstd blocks, which must be whole in
    // memory, rarely need the unread rest moved to the front.
    static constexpr size_t kInputBlock = 1024 * 1024;
    // Pieces small enough to be written while still in the processor's
    // cache, enough of them to ride out the other thread's waits for a core.
    static constexpr size_t kOutputBlock = 256 * 1024;
    static constexpr size_t kBlocks = 16;
    // The ring's room for pieces queued or being written, beyond the window.
    static constexpr size_t kRingSlack = kBlocks * kOutputBlock;
    // The tar reader is woken once this many pieces wait (or the
    // decompressor has to wait itself), not for each one.
    static constexpr size_t kWakeBatch = 4;

    struct Block {
        std::unique_ptr<unsigned char[]> data;
        size_t len = 0;
    };
    // Decompressed bytes handed to the tar reader: a gzip block, or a stretch
    // of the zstd ring ending at `end` (counted along the ring's laps).
    struct Piece {
        const unsigned char* data = nullptr;
        size_t len = 0;
        Block* block = nullptr;
        uint64_t end = 0;
    };

    // Reads more input behind what is left until at least `want` bytes are
    // held or the file ends; false on a read error (error_ set).
    bool fill_input(size_t want);

    // ---- the hand-over, both sides under mu_ ----

    // Lends the first full piece to the tar reader.
    void lend_front();

    // The tar reader gives back the piece it read last.
    void give_back();

    // Pieces given back and no longer kept go back to the decompressor, in
    // the order they were handed out (the zstd ring is reused in order).
    void retire();

    // Whether the waiting decompressor can go on.
    bool room_ready() const;

    // The tar reader waits for a piece: for a batch of them, unless the
    // decompressor waits too or is done.
    void wait_for_piece(std::unique_lock<std::mutex>& lock);

    // The decompressor waits until room_ready(); false once stopped.
    bool wait_for_room(std::unique_lock<std::mutex>& lock);

    void hand_over(const Piece& p);

    void finish(std::string error, int err = 0);

    // ---- gzip ----

    // Takes a free block to fill; nullptr once stopped.
    Block* take_block();

    void hand_over(Block* b) { hand_over(Piece{b->data.get(), b->len, b, 0}); }

    // One inflate step from the input into `b`: whether a member ended, or an error.
    struct Step {
        bool member_end = false;
        std::string error;
    };
    Step inflate_step(Block* b);

    void run_gzip();

    // ---- zstd ----

    // Hands the stretch decoded since the last piece to the tar reader.
    void flush_piece();

    void fail(std::string error, int err);

    // A ring of `size` bytes once every piece of the old one is back; false once stopped.
    bool new_ring(size_t size);

    // Makes room for a block of up to `block` bytes at the write position:
    // back to the ring's start where its end has too little (as zstd's own
    // ring does: what lies there is older than the window), then waiting
    // while pieces not yet written out hold that room. false once stopped.
    bool room_for(size_t block);

    void run_zstd();

    std::FILE* file_;
    std::unique_ptr<ProgressReader> progress_;
    Codec codec_;
    std::unique_ptr<z_stream_s> zs_;
    ZSTD_DCtx_s* zds_ = nullptr;

    // Input, touched by the decompressing thread only (after start()).
    std::vector<unsigned char> in_;
    size_t in_pos_ = 0;
    size_t in_len_ = 0;
    bool eof_ = false;

    // gzip's blocks.
    std::vector<Block> blocks_;
    std::vector<Block*> free_;
    // zstd's ring and the write position in it (decompressing thread only,
    // but the bytes of handed-out pieces, which the tar reader reads).
    std::unique_ptr<unsigned char[]> ring_;
    size_t ring_size_ = 0;
    uint64_t lap_ = 0;      // where the ring's current lap begins, counted along all laps
    size_t pos_ = 0;        // the write position
    size_t cur_start_ = 0;  // the stretch decoded since the last piece
    size_t cur_len_ = 0;

    std::mutex mu_;
    std::condition_variable free_cv_;
    std::condition_variable full_cv_;
    std::deque<Piece> full_;
    struct Out {
        Piece piece;
        uint32_t holds = 0;     // files not yet written that keep bytes of it
        bool returned = false;  // the tar reader is done with it
    };
    std::function<void()> before_wait_;
    std::deque<Out> out_;         // lent to the tar reader, or kept (references stay valid as ends change)
    uint64_t handed_end_ = 0;     // zstd: the end of the last piece handed over
    uint64_t released_ = 0;       // zstd: the end of the last piece given back
    uint64_t want_released_ = 0;  // zstd: what the waiting decompressor needs given back
    bool producer_waiting_ = false;
    bool consumer_waiting_ = false;
    bool stop_ = false;
    bool finished_ = false;
    std::string error_;
    int error_errno_ = 0;
    std::thread thread_;
};

}  // namespace halvane::extract::detail
