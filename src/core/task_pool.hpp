// A pool of up to `max_threads` threads for the dispatcher's async and
// blocking calls. A thread is started only when a task finds every running
// thread busy, and ends after `idle_exit` without work: a program with no
// call under way keeps no pool thread (nor its stack and malloc arena), and a
// burst of long calls still gets a thread each, up to the limit.
//
// Threads: post() may be called from any thread, also from a task; join()
// and the destructor from the thread that owns the pool, not from a task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace halvane {

class TaskPool {
public:
    using Task = std::function<void()>;

    explicit TaskPool(size_t max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues the task; after join() it is dropped unrun.
    void post(Task task);

    // Runs what is queued, then ends every thread.
    void join();

    // Threads running now (for tests and figures).
    size_t threads() const;
    // Of those, the ones waiting for work.
    size_t idle_threads() const;

private:
    void run();

    const size_t max_;
    const std::chrono::milliseconds idle_exit_;
    mutable std::mutex mu_;
    std::condition_variable work_;   // a task was queued, or the pool stops
    std::condition_variable ended_;  // the last running thread has ended
    std::deque<Task> queue_;
    size_t live_ = 0;  // threads in their loop
    size_t idle_ = 0;  // of those, waiting for work
    bool stop_ = false;
};

}  // namespace halvane
