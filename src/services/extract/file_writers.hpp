// The writer threads: a few threads that create and write small files handed
// to them whole, so that the file creations, which cost the most for a tree
// of small files, overlap each other and the reading of the next entries.
// Failures are kept with the order the files were handed in.
//
// Threads: submit(), buffer(), publish() and settle() are called by one
// thread, the one that unpacks the entries; the writing runs on the
// object's own threads, which end with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "services/extract/entries.hpp"

namespace halvane::extract::detail {

// An open folder, shared by the folder cache and the files handed to the
// writer threads: it is closed once neither needs it.
using DirHandle = std::shared_ptr<const platform::UniqueFd>;

// Creates the file `name` in `dir` for writing, never through a link:
// whatever but a folder holds the name is removed first. `shown` names the
// entry in errors.
std::expected<platform::UniqueFd, EntryError> create_file(int dir, const std::string& name, unsigned mode,
                                                          const std::string& shown);

// Removes whatever but a folder holds the name, so a new entry can take it.
std::expected<void, std::string> clear_name(int dir, const std::string& name, const std::string& shown);

// Creates a file in `dir` as create_file() does and writes `bytes` into it.
EntryResult write_whole(int dir, const std::string& name, unsigned mode, const std::string& path,
                        std::string_view bytes);

class FileWriters {
public:
    struct Job {
        int dir = -1;
        DirHandle dir_handle;  // keeps `dir` open until the file is written
        std::string name;
        unsigned mode = 0644;
        std::string path;   // the entry's relative path, for messages
        std::string shown;  // the entry's name as text
        std::string bytes;
        // The file's bytes kept in the archive reader's memory rather than
        // copied into `bytes`, while `kept` is held.
        std::string_view kept_bytes;
        std::shared_ptr<const void> kept;
        uint64_t seq = 0;
    };
    struct Failure {
        uint64_t seq = 0;
        std::string shown;
        EntryError error;
    };

    explicit FileWriters(unsigned threads);
    // Writes what was handed in before the threads end.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // Hands a file over. Files are passed to the threads in batches, and a
    // thread takes a few at a time: a hand-over for each small file would
    // cost about as much as writing it.
    void submit(Job job);

    // An empty buffer for the next file's bytes: one of a file written
    // before where there is one, so that the bytes of a tree of small files
    // do not each cost a fresh allocation (and its page faults).
    std::string buffer();

    // Waits until every file handed over is written; the failures since the
    // last call, in the order the files were handed in.
    std::vector<Failure> settle();

    // Queues the batch, waiting while too much is queued.
    void publish();

private:
    static constexpr size_t kBatch = 32;
    static constexpr size_t kBatchBytes = 2 * 1024 * 1024;
    static constexpr size_t kTake = 4;
    // Queued at most; the batch waits until half of it is written.
    static constexpr size_t kMaxJobs = 1024;
    static constexpr size_t kMaxBytes = 32 * 1024 * 1024;
    // Buffers of written files kept for the next ones; each holds at least
    // kMinBuffer, so that most small files fit one that is kept.
    static constexpr size_t kMaxSpareBytes = 16 * 1024 * 1024;
    static constexpr size_t kMinBuffer = 64 * 1024;

    void run();

    std::mutex mu_;
    std::condition_variable job_cv_;   // a job was queued, or stop
    std::condition_variable room_cv_;  // the queue has room again
    std::condition_variable done_cv_;  // every job is done
    std::deque<Job> jobs_;
    std::vector<Failure> failures_;
    size_t queued_bytes_ = 0;
    // The batch being gathered (the submitting thread's only).
    std::vector<Job> batch_;
    size_t batch_bytes_ = 0;
    std::vector<std::string> mine_spare_;  // buffers taken over from spare_ (the submitting thread's only)
    std::vector<std::string> spare_;       // buffers of written files
    size_t spare_bytes_ = 0;
    uint64_t next_seq_ = 0;
    uint64_t outstanding_ = 0;  // queued or being written
    unsigned idle_ = 0;
    bool submitter_waiting_ = false;
    bool settling_ = false;
    bool stop_ = false;
    const size_t count_;
    std::vector<std::thread> threads_;
};

}  // namespace halvane::extract::detail
