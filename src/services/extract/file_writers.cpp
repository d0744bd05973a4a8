/*
 * Creates and writes small files on a group of threads fed from one bounded queue. The submitting
 * thread gathers jobs in a batch of its own, publish() moves the batch to the shared queue, and
 * run() on each thread takes a few jobs, writes them through write_whole() and records failures.
 * Written buffers travel back to the submitting thread for reuse. mu_ guards the queue, the spare
 * buffers, the failures and the counters, while the batch belongs to the submitting thread and
 * needs no lock.
 */
#include "services/extract/file_writers.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/fileio.hpp"
#include "platform/folder_files.hpp"

namespace halvane::extract::detail {

// A missing name counts as success, both at the lookup and at the removal, since it may vanish
// between the two. A folder is refused with EISDIR and left in place.
std::expected<void, std::string> clear_name(int dir, const std::string& name, const std::string& shown) {
    auto node = platform::node_at(dir, name);
    if (!node) {
        if (node.error() == ENOENT) return {};
        return std::unexpected(shown + ": " + os_error_text(node.error()));
    }
    if (node->kind == platform::NodeKind::Folder) return std::unexpected(shown + ": " + os_error_text(EISDIR));
    if (int err = platform::remove_at(dir, name); err != 0 && err != ENOENT)
        return std::unexpected(shown + ": " + os_error_text(err));
    return {};
}

std::expected<platform::UniqueFd, EntryError> create_file(int dir, const std::string& name, unsigned mode,
                                                          const std::string& shown) {
    auto fd = platform::create_file_at(dir, name, mode);
    // The name is cleared only after a creation has met EEXIST, so a name that is free costs a
    // single call. There is one retry: if the name is taken again in between, the second error is
    // returned.
    if (!fd && fd.error() == EEXIST) {
        if (auto r = clear_name(dir, name, shown); !r) return std::unexpected(EntryError{Stage::File, r.error()});
        fd = platform::create_file_at(dir, name, mode);
    }
    if (!fd) return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(fd.error())});
    return std::move(*fd);
}

EntryResult write_whole(int dir, const std::string& name, unsigned mode, const std::string& path,
                        std::string_view bytes) {
    auto created = create_file(dir, name, mode, path);
    if (!created) return std::unexpected(std::move(created.error()));
    platform::UniqueFd fd = std::move(*created);
    if (int err = platform::write_all_at(fd.get(), bytes.data(), bytes.size(), 0); err != 0)
        return std::unexpected(EntryError{Stage::Write, path + ": " + os_error_text(err)});
    // Closed here rather than by the destructor, because a late write error may show up only in
    // close() and has to fail the entry.
    if (int closed = fd.close(); closed != 0)
        return std::unexpected(EntryError{Stage::Write, path + ": " + os_error_text(closed)});
    return {};
}

FileWriters::FileWriters(unsigned threads) : count_(threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

// The order matters: the batch is queued before stop_ is set, and run() returns only on an empty
// queue. Failures not fetched with settle() are lost.
FileWriters::~FileWriters() {
    publish();
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    job_cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void FileWriters::submit(Job job) {
    batch_bytes_ += job.bytes.capacity();
    job.seq = next_seq_++;
    batch_.push_back(std::move(job));
    if (batch_.size() >= kBatch || batch_bytes_ >= kBatchBytes) publish();
}

std::string FileWriters::buffer() {
    if (mine_spare_.empty()) {
        std::lock_guard lock(mu_);
        mine_spare_.swap(spare_);
        spare_bytes_ = 0;
    }
    std::string b;
    if (!mine_spare_.empty()) {
        b = std::move(mine_spare_.back());
        mine_spare_.pop_back();
        b.clear();
    }
    b.reserve(kMinBuffer);
    return b;
}

std::vector<FileWriters::Failure> FileWriters::settle() {
    publish();
    std::unique_lock lock(mu_);
    if (outstanding_ > 0) {
        settling_ = true;
        done_cv_.wait(lock, [&] { return outstanding_ == 0; });
        settling_ = false;
    }
    std::sort(failures_.begin(), failures_.end(), [](const Failure& a, const Failure& b) { return a.seq < b.seq; });
    return std::exchange(failures_, {});
}

void FileWriters::publish() {
    if (batch_.empty()) return;
    std::unique_lock lock(mu_);
    // The limits are checked before the batch is added, so the queue can exceed them by one batch.
    // Once full, it must fall below 512 jobs and 16 MiB before more is added, which spares a
    // wake-up for each job.
    if (jobs_.size() >= kMaxJobs || queued_bytes_ >= kMaxBytes) {
        submitter_waiting_ = true;
        room_cv_.wait(lock, [&] { return jobs_.size() < kMaxJobs / 2 && queued_bytes_ < kMaxBytes / 2; });
        submitter_waiting_ = false;
    }
    queued_bytes_ += batch_bytes_;
    outstanding_ += batch_.size();
    for (auto& j : batch_) jobs_.push_back(std::move(j));
    batch_.clear();
    batch_bytes_ = 0;
    if (idle_ > 0) job_cv_.notify_one();
}

void FileWriters::run() {
    std::vector<Job> mine;
    std::vector<Failure> failed;
    std::unique_lock lock(mu_);
    while (true) {
        if (jobs_.empty()) {
            if (stop_) return;
            ++idle_;
            job_cv_.wait(lock, [&] { return !jobs_.empty() || stop_; });
            --idle_;
            continue;
        }
        // A fair share, from one to kTake jobs: with 8 threads, 5 queued jobs give 1, 24 give 3
        // and 100 give 4.
        size_t take = std::min(kTake, std::max<size_t>(1, jobs_.size() / count_));
        for (size_t i = 0; i < take; ++i) {
            queued_bytes_ -= jobs_.front().bytes.capacity();
            mine.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        // An idle thread is woken by a busy one rather than by the
        // submitter, whose time counts more.
        if (!jobs_.empty() && idle_ > 0) job_cv_.notify_one();
        if (submitter_waiting_ && jobs_.size() < kMaxJobs / 2 && queued_bytes_ < kMaxBytes / 2) room_cv_.notify_one();
        lock.unlock();
        for (auto& job : mine) {
            EntryResult r = write_whole(job.dir, job.name, job.mode, job.path,
                                        job.kept ? job.kept_bytes : std::string_view(job.bytes));
            job.kept.reset();
            job.dir_handle.reset();
            if (!r) failed.push_back(Failure{job.seq, std::move(job.shown), std::move(r.error())});
        }
        size_t done = mine.size();
        lock.lock();
        for (auto& f : failed) failures_.push_back(std::move(f));
        failed.clear();
        for (auto& job : mine) {
            if (job.bytes.capacity() < kMinBuffer || spare_bytes_ + job.bytes.capacity() > kMaxSpareBytes) continue;
            spare_bytes_ += job.bytes.capacity();
            spare_.push_back(std::move(job.bytes));
        }
        mine.clear();
        // Lowered only after the failures are stored, under the same lock, so settle() cannot see
        // zero while one is still missing.
        outstanding_ -= done;
        if (outstanding_ == 0 && settling_) done_cv_.notify_all();
    }
}

}  // namespace halvane::extract::detail
